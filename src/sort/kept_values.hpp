// The values of a run from reading to the output.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sort/merge.hpp"
#include "sort/sequence.hpp"
#include "sort/spill.hpp"
#include "sort/store.hpp"
#include "sort/store_set.hpp"
#include "sys/io.hpp"
#include "sys/memory.hpp"
#include "sys/pool.hpp"

namespace gapcover {

// What a run keeps of its values: a store for each worker, the run's own the first, the
// stores of several workers laid out alike; past a sorted run's worth, sorted runs in a
// temporary file, merged back as the output walks them.
//
// Several workers read in rounds of a run's values; a round is sorted side by side and
// written out as one run once the input goes on past it. One store on its own (one worker's,
// or the first once the exact reader has gone past a round) writes its own runs, once a value
// past a full run comes. Either way a run is written only once a value past it is kept.
class kept_values {
 public:
  struct shape {
    unsigned workers = 1;            // stores, one a worker
    std::size_t run_values = 0;      // values of a sorted run
    std::size_t sample_stride = 1;   // every this many values of a run stay in memory
    const char* temp_dir = nullptr;  // null for default_temp_directory()
    unsigned merge_workers = 1;      // workers that merge runs when reading had none
    std::size_t range_values = 0;    // values, about, of a range of the runs merged
  };

  // Keeps values in `own` and stores of its own for the other workers; writes runs through
  // [buf, buf + cap) (at least a page), which is free until the output starts.
  kept_values(coordinate_store& own, const shape& s, char* buf, std::size_t cap);
  kept_values(const kept_values&) = delete;
  kept_values& operator=(const kept_values&) = delete;
  // `own` outlives the others' chunks: it takes its own from here.
  ~kept_values();

  // Takes the memory for `count` values (> 0) before any input is consumed. False when it
  // cannot be had.
  bool prepare(std::size_t count);

  // Where the values worker w parses go: sinks()[w]; and where the first values go, to lay
  // the stores out by them: null once they are laid out, or with one store.
  const value_sink* sinks() const { return sinks_; }
  const value_sink* layout_sink() const { return laid_out_ || alone_ ? nullptr : &layout_sink_; }
  // Lays the stores out for values like `sample` (not empty). False when the memory cannot
  // be had.
  bool lay_out(std::span<const std::int32_t> sample);

  // Values the next round takes at most: a run's when several workers read in rounds, else
  // all that are left.
  std::size_t round_values() const {
    return std::min(rounds_ ? run_values() : count_, count_ - written_);
  }
  // Whether `taken` values in all (a whole round) leave more to come in rounds.
  bool round_filled(std::size_t taken) const { return rounds_ && !alone_ && taken < count_; }
  // Sorts the round's `taken - written()` values side by side on pool, writes them out as a
  // run, and empties the stores. False on failure (error()).
  bool write_round(worker_pool* pool, std::size_t taken);
  // After write_round(), before the blocks of the next round: lays the stores out again.
  // False when the memory cannot be had.
  bool next_round();
  // Values of the rounds written out.
  std::size_t written() const { return written_; }

  // The exact reader, from a hand-over on, keeps its values through one(), up to coordinate
  // rest_until() (numbered from 1); reaching it there, it writes the round out and takes the
  // rest on the first store alone (go_alone()). Call hand_over() first: stores never laid
  // out leave the first alone from the start.
  void hand_over();
  spilling_store& one() { return spilling_; }
  std::size_t rest_until() const { return alone_ || !rounds_ ? count_ : written_ + run_values(); }
  void go_alone();
  // Whether the first store keeps every value from here on, as one worker's does.
  bool alone() const { return alone_; }

  enum class failure {
    none,
    sorting,      // the memory to sort the values in memory could not be had
    keeping,      // a run could not be written: error() tells why, or memory ran out
    reading_runs  // the runs could not be read back: read_error()
  };
  // Once reading has ended, with `values` kept in all: sorts them, in memory (on helpers,
  // one worker when null, in the workers' scratches laid in `spare` when it holds them), or,
  // when runs were written, writes the rest out too and readies them to be merged on
  // `workers` (when null, on merge_workers of its own).
  failure sort(worker_pool* workers, worker_pool* helpers, std::span<char> spare);
  // After sort(): the values in order with `zeros` more; the workers that walk them.
  sequence sorted(std::int64_t zeros) const;
  worker_pool* walkers() const { return walkers_; }
  // Whether they are in runs, merged as they are walked.
  bool in_runs() const { return in_runs_; }

  // The errno of the temporary file's failure to write, or 0 when memory ran out; the errno
  // of a failed read of the runs, during sort() or as the output walks them, or 0; the
  // file's directory.
  int error() const { return spilling_.error(); }
  int read_error() const { return merged_ ? merged_->error() : 0; }
  const char* directory() const { return spilling_.directory(); }

 private:
  struct others;  // the other workers' stores

  std::size_t run_values() const { return shape_.run_values; }
  std::span<coordinate_store* const> stores() const;
  bool lay_out_again();

  coordinate_store& own_;
  coordinate_store* const own_list_[1];
  shape shape_;
  spilling_store spilling_;
  mapped<others> others_;
  value_sink own_sink_{};
  value_sink layout_sink_{};
  const value_sink* sinks_ = &own_sink_;
  std::size_t count_ = 0;
  std::size_t written_ = 0;
  bool rounds_ = false;    // several workers read in rounds of a run's values
  bool alone_ = true;      // the first store keeps every value from here, as one worker's
  bool laid_out_ = false;  // the stores' layout, kept for the rounds to come
  bool in_runs_ = false;   // sort() left the values in runs
  store_set in_memory_;
  mapped<merged_runs> merged_;
  mapped<worker_pool> merge_pool_;
  worker_pool* walkers_ = nullptr;
};

}  // namespace gapcover
