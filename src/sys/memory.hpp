// Fixed blocks of memory taken straight from the kernel, so that running out of memory is a
// value to check and never an exception.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace gapcover {

// Rounds bytes up to whole pages, as mmap(2) takes them.
std::size_t page_rounded(std::size_t bytes);

// An anonymous mapping of a fixed size, zero-filled and released with the object.
class mapped_bytes {
 public:
  mapped_bytes() = default;
  mapped_bytes(const mapped_bytes&) = delete;
  mapped_bytes& operator=(const mapped_bytes&) = delete;
  mapped_bytes(mapped_bytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        bytes_(std::exchange(other.bytes_, 0)),
        lazily_(other.lazily_) {}
  mapped_bytes& operator=(mapped_bytes&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      bytes_ = std::exchange(other.bytes_, 0);
      lazily_ = other.lazily_;
    }
    return *this;
  }
  // Most mappings of a small run are never taken: their release costs a test.
  ~mapped_bytes() {
    if (data_ != nullptr) release();
  }

  // Maps bytes (> 0) of fresh memory, releasing any held before. False when it cannot be had.
  // lazily: address space only, with no commitment of memory up front (MAP_NORESERVE), for
  // room of which little may be used.
  bool allocate(std::size_t bytes, bool lazily = false);
  void release();
  // Grows the mapping to at least bytes, keeping its contents; it moves. False when the
  // memory cannot be had, and then the mapping is as it was.
  bool grow(std::size_t bytes);

  // Asks for transparent huge pages for the first `bytes` of the mapping, all of it by
  // default (advice only): a first touch then takes one fault for 2 MiB, and zeroes all of it.
  void advise_huge_pages(std::size_t bytes = static_cast<std::size_t>(-1));

  void* data() const { return data_; }
  std::size_t size() const { return bytes_; }

 private:
  void* data_ = nullptr;
  std::size_t bytes_ = 0;
  bool lazily_ = false;
};

// One T in a mapping of its own: for state too large for a small stack.
template <class T>
class mapped {
 public:
  // Takes the memory and constructs the T there. False when the memory cannot be had. The
  // kernel hands the pages over zeroed, so the T is default-initialised, not zeroed again:
  // its members without initialisers (large arrays) are written before they are read.
  bool allocate() {
    reset();
    if (!memory_.allocate(sizeof(T))) return false;
    object_ = ::new (memory_.data()) T;
    return true;
  }
  void reset() {
    if (object_ != nullptr) object_->~T();
    object_ = nullptr;
    memory_.release();
  }
  // Constructs the T afresh where it is, as allocate() would, keeping the memory: a mapping
  // given back while other threads run stops each of them to flush its translations. False
  // when the memory cannot be had.
  bool renew() {
    if (object_ == nullptr) return allocate();
    object_->~T();
    object_ = ::new (memory_.data()) T;
    return true;
  }
  mapped() = default;
  mapped(const mapped&) = delete;
  mapped& operator=(const mapped&) = delete;
  ~mapped() { reset(); }

  explicit operator bool() const { return object_ != nullptr; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }

 private:
  mapped_bytes memory_;
  T* object_ = nullptr;
};

}  // namespace gapcover
