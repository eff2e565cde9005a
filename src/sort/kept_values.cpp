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

bool put_into_first_store(void* ctx, const std::int32_t* values, std::size_t k) {
  return static_cast<kept_values::first_store_sink*>(ctx)->add(values, k);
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
      runs_(s.sample_stride, s.temp_dir, buf, cap),
      first_store_put_{&put_into_first_store, &first_store_sink_},
      layout_sink_{&lay_out_by, this} {}

kept_values::~kept_values() {
  own_.share_chunks(nullptr);
}

std::span<coordinate_store* const> kept_values::stores() const {
  if (!others_) return own_list_;
  return {others_->all, shape_.workers};
}

std::size_t kept_values::round_size() const {
  return store_set(stores()).size();
}

bool kept_values::prepare(std::size_t count) {
  count_ = count;
  rounds_ = run_values() < count;
  // Should runs be written (in rounds, or where memory runs out), the first run's splitters
  // make ranges a fifth smaller than the merge's on average, so that those of a first run like
  // the rest hold no more than the merge's holders do.
  const std::size_t stride = std::max<std::size_t>(shape_.sample_stride, 1);
  const std::size_t range =
      merged_runs::samples_a_range(count / stride + 1, count / run_values() + 1,
                                   shape_.range_values, stride) *
      stride;
  runs_.aim(count, std::max<std::size_t>(range / 5 * 4, 1));
  if (!shape_.shared_layout) {
    own_.expect(count, run_values());
    return true;
  }
  // The store holds at most a run's values at a time, and has buckets for that many. The
  // workers' stores take their chunks from one reservation, as address space, for a round's
  // values and every store's partly filled chunks: without it the run tries fewer workers
  // before it consumes input.
  const unsigned workers = shape_.workers;
  first_only_ = false;
  if (!others_.allocate()) return false;
  for (unsigned w = 0; w < workers; ++w) {
    coordinate_store& s = w == 0 ? own_ : others_->of[w];
    others_->all[w] = &s;
    s.expect(count, run_values(), workers);
    s.share_chunks(&others_->chunks);
    others_->sinks[w] = {&put_into_store, &s};
  }
  sinks_ = others_->sinks;
  const std::size_t round = std::min(count, run_values());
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

bool kept_values::end_round(worker_pool* pool) {
  store_set& set = round_set_;
  set.reset(stores());
  const std::size_t n = set.size();
  // Without the memory for them kept, the sort maps its own scratches.
  const std::size_t scratch = store_set::scratch_bytes(workers_of(pool));
  if (round_scratch_.size() < scratch && !round_scratch_.allocate(scratch)) {
    round_scratch_.release();
  }
  if (!set.sort(pool, {static_cast<char*>(round_scratch_.data()), round_scratch_.size()},
                shape_.cancel)) {
    sort_failed_ = true;
    return false;
  }
  if (!runs_.write_run(spans_of(set), pool)) return false;
  for (coordinate_store* s : stores()) s->clear();
  if (others_) others_->chunks.clear();
  written_ += n;
  // A producer alone goes on with the first store alone; the stores of producers side by side
  // are laid out again for the next round.
  if (fed_first_ && !first_only_) {
    first_only();
    return true;
  }
  return first_only_ || !laid_out_ || lay_out_again();
}

void kept_values::first_only() {
  // The first store on its own from here, as one worker's, with the others empty; when no
  // round is written out, it holds every value, and takes the room for them at once.
  for (coordinate_store* s : stores()) s->release_tables();
  others_->chunks.release();
  own_.share_chunks(nullptr);
  own_.expect(count_, run_values());
  if (!rounds_) own_.reserve(count_);
  first_only_ = true;
}

void kept_values::feed_first() {
  fed_first_ = true;
  // Stores never laid out leave the first alone from the start.
  if (!first_only_ && !laid_out_) first_only();
}

std::int32_t* kept_values::first_store_sink::room(std::size_t k) {
  kept_values& kept = kept_;
  kept.feed_first();
  room_ = kept.own_.room(k);
  if (room_ == nullptr && kept.round_size() > 0 && kept.end_round(nullptr)) {
    room_ = kept.own_.room(k);
  }
  return room_;
}

bool kept_values::first_store_sink::added(std::size_t k) {
  coordinate_store& own = kept_.own_;
  const std::size_t before = own.size();
  return own.added(k) || recover(room_, own.size() - before, k);
}

bool kept_values::first_store_sink::add(const std::int32_t* values, std::size_t k) {
  kept_values& kept = kept_;
  kept.feed_first();
  coordinate_store& own = kept.own_;
  const std::size_t before = own.size();
  return own.add(values, k) || recover(values, own.size() - before, k);
}

bool kept_values::first_store_sink::recover(const std::int32_t* values, std::size_t took,
                                            std::size_t k) {
  // The values taken stay in the round; with the round written out, the rest may fit.
  if (kept_.round_size() == 0 || !kept_.end_round(nullptr)) return false;
  return took == k || kept_.own_.add(values + took, k - took);
}

kept_values::failure kept_values::sort(worker_pool* workers, worker_pool* helpers,
                                       std::span<char> spare) {
  // Rounds written out end in runs, the last round's values too; a round that took every
  // value stays in memory.
  if (written_ == 0) {
    // In memory: every worker's store sorted side by side, a bucket of all at a time (a sort
    // on many workers needs room for each; without it, one worker sorts), and walked as one.
    in_memory_.reset(stores());
    if (!in_memory_.sort(helpers, spare, shape_.cancel) &&
        (shape_.cancel.raised() || !in_memory_.sort(nullptr, {}, shape_.cancel))) {
      return failure::sorting;
    }
    walkers_ = helpers;
    return failure::none;
  }
  // Sorted runs in a file: the last round goes out too, the stores give their tables back,
  // and the runs are merged on every worker, as often as the output walks the values: on
  // those of reading, or as many as the shape says.
  in_runs_ = true;
  if (round_size() > 0 && !end_round(workers)) {
    return sort_failed_ ? failure::sorting : failure::keeping;
  }
  own_.release_tables();
  round_scratch_.release();
  walkers_ = workers;
  if (walkers_ == nullptr && shape_.starts_merge_workers && merge_pool_.allocate()) {
    merge_pool_->start(shape_.merge_workers);
    walkers_ = &*merge_pool_;
  }
  if (!merged_.allocate()) return failure::sorting;
  const auto prepare = [&] {
    return merged_->prepare(runs_, walkers_, workers_of(walkers_), shape_.range_values);
  };
  bool ready = prepare();
  if (!ready && merged_->error() == 0) {
    // Without room for every worker's ranges, one worker merges.
    walkers_ = nullptr;
    ready = prepare();
  }
  runs_.release_splitters();
  if (ready) return failure::none;
  return merged_->error() == 0 ? failure::sorting : failure::reading_runs;
}

void kept_values::drop_files() {
  if (!in_runs_) return;
  if (merged_) merged_->close_files(walkers_);
  runs_.close_files(walkers_);
}

sequence kept_values::sorted(std::int64_t zeros) const {
  if (in_runs_) {
    return {spans_of(*merged_), zeros, static_cast<std::int64_t>(runs_.negatives())};
  }
  return {spans_of(in_memory_), zeros};
}

}  // namespace gapcover
