// A growable array of coordinates in memory of its own, for tables of millions of values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

namespace gapcover {

// An int32 array in an anonymous mapping. It grows by mremap(2), which moves pages instead of
// copying them, so a growing table never holds an old and a new copy at once. From 4 MiB up
// it asks for transparent huge pages, which take far fewer faults on first touch.
class int_table {
 public:
  int_table() = default;
  int_table(const int_table&) = delete;
  int_table& operator=(const int_table&) = delete;
  ~int_table();

  // Makes room for at least count values in all. Returns false when the memory cannot be had.
  bool reserve(std::size_t count);

  // Room for k more values at the end, growing as needed: returns where the next value goes,
  // or nullptr when the memory cannot be had. Values written there count once added(k).
  std::int32_t* room(std::size_t k) {
    if (capacity_ - size_ < k && !reserve(std::max({size_ + k, 2 * size_, kFirstCapacity}))) {
      return nullptr;
    }
    return data_ + size_;
  }
  void added(std::size_t k) { size_ += k; }

  // Sets the size to count, for room to be overwritten: when it must grow, the table takes
  // fresh memory and every value is unspecified afterwards. False on failure.
  bool resize_for_overwrite(std::size_t count) {
    if (count > capacity_) {
      // Fresh memory, not moved memory: nothing needs keeping, and a mapping that another
      // thread once used is then seen as new by the thread sanitizer too.
      release();
      if (!reserve(count)) return false;
    }
    size_ = count;
    return true;
  }

  // Empties the table and keeps its memory for the values to come.
  void clear() { size_ = 0; }
  // Returns the memory; the table is empty afterwards.
  void release();

  std::span<std::int32_t> values() { return {data_, size_}; }
  std::span<const std::int32_t> values() const { return {data_, size_}; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }

 private:
  // 64 Ki values (256 KiB): small inputs stay cheap, large ones double from here.
  static constexpr std::size_t kFirstCapacity = std::size_t{1} << 16;

  std::int32_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace gapcover
