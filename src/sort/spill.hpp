// Keeping more coordinates than memory holds: the store is filled, sorted and written to a
// temporary file as one sorted run, emptied and filled again; the runs are merged at the end
// (sort/merge.hpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "sort/sequence.hpp"
#include "sort/store.hpp"
#include "sys/memory.hpp"
#include "sys/pool.hpp"
#include "sys/temp_file.hpp"

namespace gapcover {

// A sorted run in the temporary file: values [first, first + count) of it, each four bytes
// as the machine keeps an int32_t. Its values at positions 0, stride, 2 * stride ... (the
// spilling_store's sample stride) are kept in memory too, from samples()[first_sample] on, so
// that a value's place in the run is found by reading one stride of it.
struct sorted_run {
  std::uint64_t first;
  std::uint64_t count;
  std::uint64_t first_sample;
};

// Takes coordinates as coordinate_store does (room/added/add) and keeps them in `store`, at
// most run_values at a time; past that, or when the store's memory cannot be had, it writes
// the store's values out as a sorted run and empties it. With no run written, the store
// holds every value, as if it had been filled directly.
class spilling_store {
 public:
  // Spills to a file in dir (made at the first spill; null for default_temp_directory()),
  // through the buffer [buf, buf + cap)
  // (at least a page), which is free while coordinates are read, keeping every stride-th
  // value of each run (stride >= 1) in memory.
  spilling_store(coordinate_store& store, std::size_t run_values, std::size_t stride,
                 const char* dir, char* buf, std::size_t cap)
      : store_(store), run_values_(run_values), stride_(stride), dir_(dir), buf_(buf), cap_(cap) {}

  std::int32_t* room(std::size_t k);
  bool added(std::size_t k);
  bool add(const std::int32_t* values, std::size_t k);

  // Values the store takes before its run is full; past them the next value writes it out.
  std::size_t free_in_run() const {
    return store_.size() < run_values_ ? run_values_ - store_.size() : 0;
  }
  // Values taken, written out or held.
  std::size_t size() const { return static_cast<std::size_t>(spilled_) + store_.size(); }
  // Whether any run was written: then finish() writes the rest.
  bool spilled() const { return runs_count_ > 0; }

  // Writes the values of `sorted`, kept elsewhere, as one more run, on the workers of pool
  // (or the caller alone when null), each a part of it through a buffer of its own. False
  // on failure.
  bool write_run(const span_list& sorted, worker_pool* pool = nullptr);

  // After the last add, when spilled(): writes the values held as the last run and gives
  // the store's tables back. False on failure.
  bool finish();

  // After a false return: the errno of the temporary file's failure, or 0 when memory ran
  // out.
  int error() const { return error_; }
  // The directory of the file, once the first spill has chosen it.
  const char* directory() const { return dir_ != nullptr ? dir_ : ""; }

  // After finish(): the runs, the file and how many of all values are below 0.
  const sorted_run* runs() const { return static_cast<const sorted_run*>(runs_.data()); }
  std::size_t run_count() const { return runs_count_; }
  const temp_file& file() const { return file_; }
  std::uint64_t negatives() const { return negatives_; }
  const std::int32_t* samples() const { return static_cast<const std::int32_t*>(samples_.data()); }
  std::size_t sample_count() const { return samples_count_; }
  std::size_t stride() const { return stride_; }

 private:
  // Sorts the store's values, writes them as a run and empties the store. False on failure.
  bool spill();
  // After the store took only `took` of k values at `values`: spills and gives it the rest.
  bool recover(const std::int32_t* values, std::size_t took, std::size_t k);

  coordinate_store& store_;
  std::size_t run_values_;
  std::size_t stride_;
  const char* dir_;
  char* buf_;
  std::size_t cap_;
  temp_file file_;
  mapped_bytes runs_;  // sorted_run each
  std::size_t runs_count_ = 0;
  mapped_bytes buffers_;  // the workers' buffers, when several write
  mapped_bytes samples_;  // int32_t each
  std::size_t samples_count_ = 0;
  std::uint64_t spilled_ = 0;
  std::uint64_t negatives_ = 0;
  std::int32_t* room_ = nullptr;  // the last room() given
  int error_ = 0;
};

}  // namespace gapcover
