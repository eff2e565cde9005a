// Keeping more coordinates than memory holds: each round of them, sorted, is written to a
// temporary file as one sorted run; the runs are merged at the end (sort/merge.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "sort/sequence.hpp"
#include "sys/memory.hpp"
#include "sys/pool.hpp"
#include "sys/temp_file.hpp"

namespace gapcover {

// A sorted run in the temporary file: values [first, first + count) of it, each four bytes
// as the machine keeps an int32_t. Its values at positions 0, stride, 2 * stride ... (the
// run_file's sample stride) are kept in memory too, from samples()[first_sample] on, so
// that a value's place in the run is found by reading one stride of it.
struct sorted_run {
  std::uint64_t first;
  std::uint64_t count;
  std::uint64_t first_sample;
};

// The sorted runs of a run that keeps more values than its memory holds, in a temporary file,
// with every stride-th value of each in memory.
class run_file {
 public:
  // Writes to a file in dir (made at the first run; null for default_temp_directory()),
  // through the buffer [buf, buf + cap) (at least a page), which is free while coordinates
  // are read, keeping every stride-th value of each run (stride >= 1) in memory.
  run_file(std::size_t stride, const char* dir, char* buf, std::size_t cap)
      : stride_(stride), dir_(dir), buf_(buf), cap_(cap) {}

  // The runs are to hold about `values` in all, merged in ranges of about `range` values:
  // the first run's values then choose the splitters of those ranges, whose bounds each run
  // records as it is written (an order statistic every `range` values' worth of the first
  // run), so that the merge reads no run to find them where the first run is like the rest.
  // Before the first run.
  void aim(std::uint64_t values, std::size_t range) {
    aim_values_ = values;
    aim_range_ = range;
  }

  // Values written out.
  std::uint64_t size() const { return written_; }
  // Whether any run was written.
  bool spilled() const { return runs_count_ > 0; }

  // Writes the values of `sorted`, kept elsewhere, as one more run, on the workers of pool
  // (or the caller alone when null), each a share of it through a buffer of its own. False
  // on failure.
  bool write_run(const span_list& sorted, worker_pool* pool = nullptr);

  // After a false return: the errno of the temporary file's failure, or 0 when memory ran
  // out.
  int error() const { return error_; }
  // The directory of the file, once the first spill has chosen it.
  const char* directory() const { return dir_ != nullptr ? dir_ : ""; }

  // Once the last is written: the runs, the file and how many of all values are below 0.
  const sorted_run* runs() const { return static_cast<const sorted_run*>(runs_.data()); }
  std::size_t run_count() const { return runs_count_; }
  const temp_file& file() const { return file_; }
  std::uint64_t negatives() const { return negatives_; }
  const std::int32_t* samples() const { return static_cast<const std::int32_t*>(samples_.data()); }
  std::size_t sample_count() const { return samples_count_; }
  std::size_t stride() const { return stride_; }
  // The splitters the first run chose, ascending, the first the least int32_t (none when no
  // aim was set, or when their bounds took more memory than allowed), and for splitter k
  // and run r, where its copies begin and end in the run: positions lower(r)[k] and
  // upper(r)[k] of it.
  std::span<const std::int32_t> splitters() const {
    return {static_cast<const std::int32_t*>(splitters_.data()), splitter_count_};
  }
  const std::uint32_t* lower(std::size_t r) const { return bounds_row(r); }
  const std::uint32_t* upper(std::size_t r) const { return bounds_row(r) + splitter_count_; }
  // Gives the splitters and their bounds back, once the merge holds what it needs of them.
  void release_splitters();

 private:
  // Chooses the splitters from the first run, `sorted`, by the aim; none when there is no
  // aim. False when the memory cannot be had.
  bool choose_splitters(const span_list& sorted);
  const std::uint32_t* bounds_row(std::size_t r) const {
    return static_cast<const std::uint32_t*>(bounds_.data()) + r * 2 * splitter_count_;
  }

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
  std::uint64_t aim_values_ = 0;
  std::size_t aim_range_ = 0;
  mapped_bytes splitters_;  // int32_t each
  std::size_t splitter_count_ = 0;
  // For each run, its splitters' lower bounds, then their upper bounds: 2 * splitter_count_
  // uint32_t a run.
  mapped_bytes bounds_;
  std::uint64_t written_ = 0;
  std::uint64_t negatives_ = 0;
  int error_ = 0;
};

}  // namespace gapcover
