// The values of a run from reading to the output.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sort/merge.hpp"
#include "sort/run_file.hpp"
#include "sort/sequence.hpp"
#include "sort/store.hpp"
#include "sort/store_set.hpp"
#include "sys/io.hpp"
#include "sys/memory.hpp"
#include "sys/pool.hpp"
#include "sys/stop_flag.hpp"

namespace gapcover {

// What a run keeps of its values: a store for each worker, the run's own the first, the
// stores of several workers laid out alike; past a sorted run's worth, sorted runs in a
// temporary file, merged back as the output walks them.
//
// Every run keeps its values in rounds of a sorted run's worth. Producers put them through
// the sinks up to the limit that keep() gives; a full round is sorted side by side and
// written out as one run when a value past it is sure to come, and the stores are emptied
// for the next. A producer that feeds the first store alone (the exact reader, or one
// worker's blocks) ends a round early where the store's memory runs out, and the first
// store takes the rounds on alone from then, as one worker's does.
class kept_values {
 public:
  struct shape {
    unsigned workers = 1;            // stores, one a worker
    std::size_t run_values = 0;      // values of a sorted run: of a round
    std::size_t sample_stride = 1;   // every this many values of a run stay in memory
    const char* temp_dir = nullptr;  // null for default_temp_directory()
    unsigned merge_workers = 1;      // workers that merge runs when reading had none
    std::size_t range_values = 0;    // values, about, of a range of the runs merged
    // The stores share one layout, from a sample of the values, so that they are sorted side
    // by side (several workers'); else the one store lays itself out from its own values.
    bool shared_layout = false;
    // Merging runs that reading's workers did not read (it ran on the caller alone) starts
    // merge_workers of its own.
    bool starts_merge_workers = false;
    // The caller's flag: once raised, sorting ends early and fails (the caller, who raised
    // it, says why).
    stop_flag cancel{};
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

  // Where the values worker w of producers side by side parses go: sinks()[w] (with one
  // store, that of a producer alone); and where the first values go, to lay the stores out
  // by them: null once they are laid out, or with a store that lays itself out.
  const value_sink* sinks() const { return sinks_; }
  const value_sink* layout_sink() const {
    return laid_out_ || first_only_ ? nullptr : &layout_sink_;
  }
  // Lays the stores out for values like `sample` (not empty). False when the memory cannot
  // be had.
  bool lay_out(std::span<const std::int32_t> sample);

  // Where a producer alone puts its values, as it would into a coordinate_store: room(k) for
  // k values (at most coordinate_store::kBatchValues), counted by added(k), or add().
  class first_store_sink {
   public:
    std::int32_t* room(std::size_t k);
    bool added(std::size_t k);
    bool add(const std::int32_t* values, std::size_t k);

   private:
    friend kept_values;
    explicit first_store_sink(kept_values& kept) : kept_(kept) {}
    // After the store took only `took` of the k values at `values`: ends the round and gives
    // it the rest.
    bool recover(const std::int32_t* values, std::size_t took, std::size_t k);
    kept_values& kept_;
    std::int32_t* room_ = nullptr;  // the last room() given
  };
  first_store_sink& first_store() { return first_store_sink_; }

  // How a producer's call ended: `limit` values in all kept and more may follow (reached),
  // or it has no more to give (ended), or it failed (its own failure, or a sink's: kept).
  enum class produced { reached, ended, failed };
  struct produce_end {
    produced how = produced::ended;
    std::size_t values = 0;  // values it has kept in all, in input order
  };
  // Keeps what produce(limit) puts through the sinks, round after round, each call up to
  // `limit` values in all, and writes each full round out on the workers `pool` points to
  // then (a producer may start them; the caller alone while null). Returns produce's last
  // end, or failed when a round could not be written (error()).
  template <class Produce>
  produce_end keep(Produce&& produce, worker_pool* const& pool) {
    for (;;) {
      // The round's end, or the count: a run that writes no runs has a run of SIZE_MAX values
      // and may still have written one where a producer alone ran out of memory.
      const std::size_t limit = count_ - written_ > run_values() ? written_ + run_values() : count_;
      const produce_end e = produce(limit);
      if (e.how != produced::reached || e.values >= count_) return e;
      if (round_size() >= run_values() && !end_round(pool)) {
        return {produced::failed, e.values};
      }
    }
  }
  // Values kept so far, in rounds written out and in the stores.
  std::size_t size() const { return written_ + round_size(); }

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
  // Once no walk of the values is under way nor to come: gives the temporary files back, side
  // by side on the walkers, as freeing their pages takes a while.
  void drop_files();
  // Whether they are in runs, merged as they are walked.
  bool in_runs() const { return in_runs_; }

  // The errno of the temporary file's failure to write, or 0 when memory ran out; the errno
  // of a failed read of the runs, during sort() or as the output walks them, or 0; the
  // file's directory.
  int error() const { return runs_.error(); }
  int read_error() const { return merged_ ? merged_->error() : 0; }
  const char* directory() const { return runs_.directory(); }

 private:
  struct others;  // the other workers' stores

  std::size_t run_values() const { return shape_.run_values; }
  std::span<coordinate_store* const> stores() const;
  std::size_t round_size() const;
  bool lay_out_again();
  // Sorts the round's values side by side on pool, writes them out as a run and empties the
  // stores for the next round. False on failure (error(); sort_failed_ when sorting did).
  bool end_round(worker_pool* pool);
  // The first store on its own from here, as one worker's, the others empty.
  void first_only();
  // Before a producer alone puts values into the first store: notes it, and leaves the first
  // store alone at once when the stores were never laid out.
  void feed_first();

  coordinate_store& own_;
  coordinate_store* const own_list_[1];
  shape shape_;
  run_file runs_;
  // The scratches each round's sort takes, kept from round to round: fresh pages for every
  // round cost a first touch each time.
  mapped_bytes round_scratch_;
  store_set round_set_;  // the stores of a round, its index kept from round to round
  mapped<others> others_;
  first_store_sink first_store_sink_{*this};
  value_sink first_store_put_{};
  value_sink layout_sink_{};
  const value_sink* sinks_ = &first_store_put_;
  std::size_t count_ = 0;
  std::size_t written_ = 0;   // values of the rounds written out
  bool rounds_ = false;       // the values may take more than one round
  bool first_only_ = true;    // the first store keeps every value from here, as one worker's
  bool fed_first_ = false;    // a producer alone has fed the first store this round
  bool laid_out_ = false;     // the stores' layout, kept for the rounds to come
  bool sort_failed_ = false;  // end_round() could not sort the round
  bool in_runs_ = false;      // sort() left the values in runs
  store_set in_memory_;
  mapped<merged_runs> merged_;
  mapped<worker_pool> merge_pool_;
  worker_pool* walkers_ = nullptr;
};

}  // namespace gapcover
