// The sorted runs of a temporary file as one ascending order, for the output to walk as often
// as it needs, on any number of workers at once. Splitter values cut the values into ranges
// of about the same size: those the first run chose, whose bounds in each run were recorded as
// it was written, and, within a range they leave crowded (as where the input came in order),
// samples of the runs, whose bounds a read of each run finds. A range's values are the copies
// of its splitter, then the values above it and below the next splitter, which are read from
// every run and sorted when a walk first reaches them, or a little before. Each range is so
// sorted on its own, side by side with the others, and once sorted it is written to the file
// beside the runs, in the merged order: a later walk reads it from there in one piece.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "sort/run_file.hpp"
#include "sort/sort.hpp"
#include "sys/memory.hpp"
#include "sys/pool.hpp"
#include "sys/temp_file.hpp"

namespace gapcover {

class merged_runs {
 public:
  merged_runs() = default;
  merged_runs(const merged_runs&) = delete;
  merged_runs& operator=(const merged_runs&) = delete;

  // Finds ranges of about range_values values in the runs that `spilled` wrote (at least its
  // sample stride), on the workers of pool (or the caller alone when null), with room for
  // `walkers` walks at once. `spilled` must outlive this. False when the memory cannot be
  // had, or when a read of the file failed, which error() then tells.
  bool prepare(run_file& spilled, worker_pool* pool, unsigned walkers, std::size_t range_values);

  // Samples a range spans, about, for `samples` samples (every stride-th value) of `runs`
  // runs merged in ranges of about range_values: more where the table of every range's
  // bounds in every run would pass its most.
  static std::size_t samples_a_range(std::size_t samples, std::size_t runs,
                                     std::size_t range_values, std::size_t stride);

  std::size_t size() const { return static_cast<std::size_t>(size_); }
  // Gives the files of the merged order back, side by side on the workers of pool (or the
  // caller alone when null), once no walk is under way nor to come.
  void close_files(worker_pool* pool);
  // The errno of the first failed read of the file, after which a walk left values out.
  int error() const { return error_.load(std::memory_order_relaxed); }

  // Calls f(span) on consecutive spans of the values in ascending order (with Reverse, last
  // to first, each span ascending). Stops early when f returns false, and then returns false.
  template <bool Reverse, class F>
  bool for_each_span(F f) const {
    for (std::size_t k = 0; k < ranges_; ++k) {
      if (!range_spans<Reverse>(Reverse ? ranges_ - 1 - k : k, 0, ~std::uint64_t{0}, f)) {
        return false;
      }
    }
    return true;
  }

  // Calls f(span) on the spans that hold positions [from, to) of the ascending order, cut to
  // them; stops early when f returns false. Any number of workers may call it at once.
  template <class F>
  void for_each_span_between(std::size_t from, std::size_t to, F f) const {
    if (from >= to || ranges_ == 0) return;
    // The range that holds position from: the last that starts at or before it.
    std::size_t k = static_cast<std::size_t>(
        std::upper_bound(starts_, starts_ + ranges_ + 1, std::uint64_t{from}) - starts_ - 1);
    for (; k < ranges_ && starts_[k] < to; ++k) {
      if (!range_spans<false>(k, from, to, f)) return;
    }
  }

 private:
  // A range's values read from the runs and sorted, with room to sort them. Any number of
  // walks read it at once; one fills it, when none reads it.
  struct holder {
    std::atomic<int> users{0};                        // walks reading it, or -1 while one fills it
    std::atomic<std::size_t> range{~std::size_t{0}};  // the range it holds (or is filled with)
    std::int32_t* values = nullptr;
    std::int32_t* scratch = nullptr;
    sort_workspace* work = nullptr;
    bool ahead = false;  // filled before any walk needed it, and not yet walked (under claims_)
  };
  // Ranges past the one it waits for that a walk may read ahead.
  static constexpr std::size_t kAheadRanges = 8;
  static constexpr unsigned kMaxHolders = 1024 + 2;

 public:
  // The holders a merge keeps for `walkers` walks at once, each with room for a range and its
  // sort's scratch: one a walk, and two more, so that a range is ready before the walks
  // that need it wait long for it.
  static unsigned holders_for(unsigned walkers) { return std::min(kMaxHolders, walkers + 2); }

 private:
  // Calls f on the spans of range k cut to positions [from, to), ascending, or with Reverse
  // last to first. Returns false when f did.
  template <bool Reverse, class F>
  bool range_spans(std::size_t k, std::uint64_t from, std::uint64_t to, F& f) const {
    const std::uint64_t begin = starts_[k], copies_end = begin + copies_[k], end = starts_[k + 1];
    const auto copies = [&] {
      // Its splitter's copies, a batch at a time from a small array of them.
      const std::uint64_t lo = std::max(begin, from), hi = std::min(copies_end, to);
      if (lo >= hi) return true;
      std::array<std::int32_t, 256> same;
      same.fill(splitters_[k]);
      for (std::uint64_t at = lo; at < hi;) {
        const auto m = static_cast<std::size_t>(std::min<std::uint64_t>(hi - at, same.size()));
        if (!f(std::span<const std::int32_t>(same.data(), m))) return false;
        at += m;
      }
      return true;
    };
    const auto rest = [&] {
      const std::uint64_t lo = std::max(copies_end, from), hi = std::min(end, to);
      if (lo >= hi) return true;
      holder& s = sorted_range(k);
      const bool go = f(std::span<const std::int32_t>(s.values + (lo - copies_end), hi - lo));
      served_[k].fetch_add(hi - lo, std::memory_order_relaxed);
      s.users.fetch_sub(1, std::memory_order_release);
      return go;
    };
    return Reverse ? rest() && copies() : copies() && rest();
  }

  // A holder holding range k's values past the copies, sorted, counting the caller among its
  // users: one that has them already (waiting while another walk fills it, and meanwhile
  // filling one of the next ranges that no holder has), else one that no walk reads, filled.
  // The caller then takes itself off its users.
  holder& sorted_range(std::size_t k) const;
  // A holder that no walk reads, claimed for range k, which is read ahead of any walk's need
  // or not; null when there is none (for a range read ahead: none empty, nor holding a range
  // handed out whole). Under claims_.
  holder* claim(std::size_t k, bool ahead) const;
  // Reads range k into s: in one piece where it was merged before, else from every run,
  // sorted, and then written to where the merged order keeps it.
  void fill(holder& s, std::size_t k) const;
  // Opens the files of the merged order in dir, one for each of `walkers` up to
  // kMergedFiles, and reads the limit of a file's size.
  void open_merged_files(const char* dir, unsigned walkers);
  // Marks the first failed read of the file.
  void failed(int e) const;
  // The splitters of the ranges: those the first run chose, whose bounds the runs recorded,
  // and, within those that hold more than `most` values past their copies, samples every
  // `per_range` of the sorted samples `order`, whose bounds are to be found (kSampled in
  // k_of_). Sets ranges_; false when the memory cannot be had.
  bool choose_splitters(std::span<const std::int32_t> order, std::size_t per_range,
                        std::uint64_t most);
  // For the value v, the positions in run r of its first value not below v and of its first
  // value above v, reading one stride of the run through buf.
  std::pair<std::uint64_t, std::uint64_t> bounds_in(std::size_t r, std::int32_t v,
                                                    std::int32_t* buf) const;

  run_file* spilled_ = nullptr;
  std::size_t ranges_ = 0;
  std::uint64_t size_ = 0;
  std::size_t most_ = 0;  // values past the copies in the largest range
  // For range k: its splitter (the least int32_t for range 0, whose copies are those in the
  // input), its first position, and how many copies of the splitter open it; starts_[ranges_]
  // is the end.
  // edges_[k * runs + r]: where range k's values past the copies begin in run r, and
  // ends_[k * runs + r] where its values end there.
  mapped_bytes memory_;
  std::int32_t* splitters_ = nullptr;
  std::uint64_t* starts_ = nullptr;
  std::uint64_t* copies_ = nullptr;
  std::uint64_t* edges_ = nullptr;
  std::uint64_t* ends_ = nullptr;
  // The merged order, in files of its own beside the runs' (merged_files_, merged_file_count_ of
  // them): range k's values past the copies, sorted, stand in merged_files_[k % merged_file_count_]
  // at value (starts_[k] + copies_[k]) when merged_[k]. A file takes one write at a time, and the
  // walks write their ranges side by side: consecutive ranges go to different files.
  static constexpr unsigned kMergedFiles = 16;
  temp_file merged_files_[kMergedFiles];
  unsigned merged_file_count_ = 0;
  std::uint64_t file_limit_ = 0;  // the bytes a file may hold (RLIMIT_FSIZE)
  std::atomic<bool>* merged_ = nullptr;
  // Ranges merged so far, those with nothing past their copies among them from the start:
  // once all are, no walk reads the runs again, and their files go.
  mutable std::atomic<std::size_t> merged_count_{0};
  // The values past its copies that walks were handed of range k, in all: a walk that hands
  // out every value once has handed out a range whole when it counts a multiple of them.
  std::atomic<std::uint64_t>* served_ = nullptr;
  // Where splitter k's bounds stand among those the runs recorded, or kSampled for a sample's,
  // which are found by reading the runs.
  static constexpr std::uint32_t kSampled = ~std::uint32_t{0};
  std::uint32_t* k_of_ = nullptr;
  mapped_bytes holder_memory_;
  unsigned holders_ = 0;
  holder* holder_at_ = nullptr;
  mutable std::atomic<int> error_{0};
  mutable std::mutex claims_;  // taken to claim a holder
};

}  // namespace gapcover
