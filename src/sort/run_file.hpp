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

// A sorted run in the temporary files: `count` values, each four bytes as the machine keeps
// an int32_t, in `shares` consecutive shares of it from the run_file's share first_share on.
// Its values at positions 0, stride, 2 * stride ... (the run_file's sample stride) are kept
// in memory too, from samples()[first_sample] on, so that a value's place in the run is found
// by reading one stride of it.
struct sorted_run {
  std::uint64_t count;
  std::uint64_t first_share;
  std::uint64_t shares;
  std::uint64_t first_sample;
};

// A share of a sorted run: its values from position `from` of the run on, up to the next
// share's, stand in temporary file `file` from value `at` of it on.
struct run_share {
  std::uint64_t from;
  std::uint64_t at;
  unsigned file;
};

// The sorted runs of a run that keeps more values than its memory holds, in temporary files,
// with every stride-th value of each in memory. The workers that write a run write a share of
// it each, each to a file of its own: writes to one file wait for each other (the file system
// takes them one at a time), and writes to several do not.
class run_file {
 public:
  // The files the shares of a run go to, at most: a writer each.
  static constexpr unsigned kFiles = 8;

  // Writes to files in dir (made at the first run; null for default_temp_directory()),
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

  // Once the last is written: the runs, and how many of all values are below 0.
  const sorted_run* runs() const { return static_cast<const sorted_run*>(runs_.data()); }
  std::size_t run_count() const { return runs_count_; }
  // Reads the values at positions [from, from + n) of run r (within it) into out, from any
  // thread. Returns 0 or the errno of the failed read.
  int read(std::size_t r, std::uint64_t from, std::size_t n, std::int32_t* out) const;
  std::uint64_t negatives() const { return negatives_; }
  const std::int32_t* samples() const { return static_cast<const std::int32_t*>(samples_.data()); }
  std::size_t sample_count() const { return samples_count_; }
  std::size_t stride() const { return stride_; }
  // The splitters the first run chose, ascending, the first the least int32_t (none when no
  // aim was set, when their memory or that of their bounds could not be had or passed its
  // most, or when a run held more values than 32 bits count), and for splitter k and run r,
  // where its copies begin and end in the run: positions lower(r)[k] and upper(r)[k] of it.
  std::span<const std::int32_t> splitters() const {
    return {static_cast<const std::int32_t*>(splitters_.data()), splitter_count_};
  }
  const std::uint32_t* lower(std::size_t r) const { return bounds_row(r); }
  const std::uint32_t* upper(std::size_t r) const { return bounds_row(r) + splitter_count_; }
  // Gives the files back, side by side on the workers of pool (or on the caller alone when
  // null): closing a file frees its pages of the page cache, which takes a while. No read may
  // be under way, nor come.
  void close_files(worker_pool* pool = nullptr);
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
  temp_file files_[kFiles];
  mapped_bytes runs_;  // sorted_run each
  std::size_t runs_count_ = 0;
  mapped_bytes shares_;  // run_share each
  std::size_t shares_count_ = 0;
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
