#include "sort/kept_values.hpp"

namespace gapcover {

// The stores of the workers besides the first, the list of all, and where each worker's
// values go.
struct kept_values::others {
  coordinate_store of[max_workers];
  coordinate_store* all[max_workers];
  value_sink sinks[max_workers];
  chunk_pool chunks;  // where the stores of several workers take their chunks from
  coordinate_store::layout layout;
};

namespace {

bool put_into_spilling(void* ctx, const std::int32_t* values, std::size_t k) {
  return static_cast<spilling_store*>(ctx)->add(values, k);
}
bool put_into_store(void* ctx, const std::int32_t* values, std::size_t k) {
  return static_cast<coordinate_store*>(ctx)->add(values, k);
}
bool lay_out_by(void* ctx, const std::int32_t* values, std::size_t k) {
  return static_cast<kept_values*>(ctx)->lay_out({values, k});
}

}  // namespace

kept_values::kept_values(coordinate_store& own, const shape& s, char* buf, std::size_t cap)
    : own_(own),
      own_list_{&own},
      shape_(s),
      spilling_(own, s.run_values, s.sample_stride, s.temp_dir, buf, cap),
      own_sink_{&put_into_spilling, &spilling_},
      layout_sink_{&lay_out_by, this} {}

kept_values::~kept_values() {
  own_.share_chunks(nullptr);
}

std::span<coordinate_store* const> kept_values::stores() const {
  if (!others_) return own_list_;
  return {others_->all, shape_.workers};
}

bool kept_values::prepare(std::size_t count) {
  count_ = count;
  const unsigned workers = shape_.workers;
  if (workers == 1) {
    own_.expect(count, run_values());
    return true;
  }
  // The store holds at most a run's values at a time, and has buckets for that many. The
  // workers' stores take their chunks from one reservation, as address space, for a round's
  // values and every store's part-empty chunks: without it the run tries fewer workers
  // before it consumes input.
  rounds_ = run_values() < count;
  alone_ = false;
  if (!others_.allocate()) return false;
  for (unsigned w = 0; w < workers; ++w) {
    coordinate_store& s = w == 0 ? own_ : others_->of[w];
    others_->all[w] = &s;
    s.expect(count, run_values(), workers);
    s.share_chunks(&others_->chunks);
    others_->sinks[w] = {&put_into_store, &s};
  }
  sinks_ = others_->sinks;
  const std::size_t round = round_values();
  const std::size_t chunk = own_.chunk_values();
  const std::size_t spare = chunk_pool::take_count(chunk) + 1;
  bool ready = others_->chunks.reserve(
      round / chunk + 1 +
          std::size_t{workers} * (own_.buckets() + spare + coordinate_store::kSplitParts),
      chunk, round / workers, workers);
  for (coordinate_store* s : stores()) ready = ready && s->prepare();
  return ready;
}

bool kept_values::lay_out(std::span<const std::int32_t> sample) {
  others_->layout = own_.layout_for(sample);
  laid_out_ = true;
  return lay_out_again();
}

bool kept_values::lay_out_again() {
  for (coordinate_store* s : stores()) {
    if (!s->start_buckets(others_->layout)) return false;
  }
  return true;
}

bool kept_values::write_round(worker_pool* pool, std::size_t taken) {
  store_set set(stores());
  if (!set.sort(pool) || !spilling_.write_run(spans_of(set), pool)) return false;
  for (coordinate_store* s : stores()) s->clear();
  others_->chunks.clear();
  written_ = taken;
  return true;
}

bool kept_values::next_round() {
  return !laid_out_ || lay_out_again();
}

void kept_values::hand_over() {
  if (!alone_ && !laid_out_) go_alone();
}

void kept_values::go_alone() {
  // The first store on its own from here, as one worker's, with the others empty; when no
  // round is written out, it holds every value, and takes the room for them at once.
  for (coordinate_store* s : stores()) s->release_tables();
  others_->chunks.release();
  own_.share_chunks(nullptr);
  own_.expect(count_, run_values());
  if (!rounds_) own_.reserve(count_);
  alone_ = true;
}

kept_values::failure kept_values::sort(worker_pool* workers, worker_pool* helpers,
                                       std::span<char> spare) {
  // Rounds written out end in runs, the last round's values too (or, after a hand-over, those
  // of the first store that it did not write out itself); a round that took every value
  // stays in memory, as one store that never filled its run does.
  const bool rounds_written = rounds_ && written_ > 0;
  if (rounds_written && store_set(stores()).size() > 0) {
    store_set set(stores());
    if (!set.sort(workers)) return failure::sorting;
    if (!spilling_.write_run(spans_of(set), workers)) return failure::keeping;
    for (coordinate_store* s : stores()) s->clear();
  }
  if (!spilling_.spilled() && !rounds_written) {
    // In memory: every worker's store sorted side by side, a bucket of all at a time (a sort
    // on many workers needs room for each; without it, one worker sorts), and walked as one.
    in_memory_.reset(stores());
    if (!in_memory_.sort(helpers, spare) && (helpers == nullptr || !in_memory_.sort(nullptr))) {
      return failure::sorting;
    }
    walkers_ = helpers;
    return failure::none;
  }
  // Sorted runs in a file: the store's last one goes out too, and the runs are merged on
  // every worker, as often as the output walks the values: on those of reading, or as many
  // as the shape says.
  in_runs_ = true;
  if (!spilling_.finish()) return failure::keeping;
  walkers_ = workers;
  if (walkers_ == nullptr && shape_.merge_workers > 1 && merge_pool_.allocate()) {
    merge_pool_->start(shape_.merge_workers);
    walkers_ = &*merge_pool_;
  }
  if (!merged_.allocate()) return failure::sorting;
  const auto prepare = [&] {
    return merged_->prepare(spilling_, walkers_, walkers_ != nullptr ? walkers_->size() : 1,
                            shape_.range_values);
  };
  bool ready = prepare();
  if (!ready && walkers_ != nullptr && merged_->error() == 0) {
    // Without room for every worker's ranges, one worker merges.
    walkers_ = nullptr;
    ready = prepare();
  }
  if (ready) return failure::none;
  return merged_->error() == 0 ? failure::sorting : failure::reading_runs;
}

sequence kept_values::sorted(std::int64_t zeros) const {
  if (in_runs_) {
    return {spans_of(*merged_), zeros, static_cast<std::int64_t>(spilling_.negatives())};
  }
  return {spans_of(in_memory_), zeros};
}

}  // namespace gapcover
