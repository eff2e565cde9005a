#include "run/pipeline.hpp"

#include <algorithm>
#include <cerrno>

#include "input/parallel_input.hpp"
#include "input/read_loop.hpp"
#include "input/sample.hpp"
#include "output/result.hpp"
#include "sort/merge.hpp"
#include "sort/sequence.hpp"
#include "sort/spill.hpp"
#include "sort/store_set.hpp"
#include "sys/memory.hpp"
#include "sys/pool.hpp"
#include "text/diagnostics.hpp"

namespace gapcover {

namespace {

// The stores of the workers besides the first (the run's own store), and the list of all.
struct worker_stores {
  coordinate_store of[max_workers];
  coordinate_store* all[max_workers];
  value_taker takers[max_workers];
  unsigned count = 0;
  chunk_pool chunks;  // where the stores of several workers take their chunks from

  std::span<coordinate_store* const> list() const { return {all, count}; }
  void clear() {
    for (coordinate_store* s : list()) s->clear();
    chunks.clear();
  }
  // Lays every store out alike for values like `sample` (not empty), and keeps the layout
  // for the rounds to come. False when the memory cannot be had.
  bool lay_out(std::span<const std::int32_t> sample) {
    layout = all[0]->layout_for(sample);
    laid_out = true;
    return lay_out_again();
  }
  bool lay_out_again() {
    for (coordinate_store* s : list()) {
      if (!s->start_buckets(layout)) return false;
    }
    return true;
  }
  coordinate_store::layout layout;
  bool laid_out = false;  // by a file's sample or the first block; later rounds reuse it

  // The first store on its own from here, as one worker's, with the others empty.
  void first_alone(std::size_t expected, std::size_t run_values) {
    for (coordinate_store* s : list()) s->release_tables();
    chunks.release();
    all[0]->share_chunks(nullptr);
    all[0]->expect(expected, run_values);
  }
};

// A source that has ended, or failed with an errno, as the input had when a round read past
// it.
struct spent_source {
  int state = 0;  // -1: ended; else the errno

  byte_source source() { return {&spent_source::read, this}; }
  static ssize_t read(void* ctx, char*, std::size_t) {
    const int state = static_cast<const spent_source*>(ctx)->state;
    if (state < 0) return 0;
    errno = state;
    return -1;
  }
};

// Hands a block's values to a store that spills.
bool take_into_spilling(void* ctx, const std::int32_t* values, std::size_t k) {
  return static_cast<spilling_store*>(ctx)->add(values, k);
}
// Hands a block's values to a worker's store.
bool take_into_store(void* ctx, const std::int32_t* values, std::size_t k) {
  return static_cast<coordinate_store*>(ctx)->add(values, k);
}
// Lays every worker's store out by the first values read.
bool lay_out_stores(void* ctx, const std::int32_t* values, std::size_t k) {
  return static_cast<worker_stores*>(ctx)->lay_out({values, k});
}

pipeline_outcome run_stages(reader& r, counting_source& counted, byte_sink out, byte_sink err,
                            std::int64_t n, const run_options& options, worker_pool* kept_pool,
                            const run_plan& plan, coordinate_store& store, char* buf,
                            std::size_t cap, progress_meter* meter, input_return& give_back) {
  const std::size_t block_bytes = plan.block_bytes;
  const unsigned threads = std::clamp(plan.workers, 1u, max_workers);
  const auto count = static_cast<std::size_t>(n);
  mapped<parallel_reader> input;
  mapped<worker_pool> pool;
  mapped<worker_stores> stores;
  // The one-thread reader's buffer for a hand-over, taken now so that a hand-over needs no
  // memory that the one-thread run would not.
  mapped_bytes rest_buffer;
  // Several workers keep at most a sorted run's values at a time: past that they read in
  // rounds, each sorted and written out as a run. One worker's store writes its runs itself.
  const bool rounds = threads > 1 && plan.run_values < count;
  const std::size_t round_values = rounds ? plan.run_values : count;
  if (n > 0 && (!input.allocate() || !rest_buffer.allocate(text_buffer_bytes) ||
                (threads > 1 && !stores.allocate()))) {
    return {false, {}};
  }
  // The store holds at most a run's values at a time, and has buckets for that many; each
  // worker has one, the first being the run's own. Several workers' stores take their chunks
  // from one reservation, as address space, for a round's values and every store's part-empty
  // chunks: without it the run tries fewer workers before it consumes input.
  coordinate_store* const alone[] = {&store};
  std::span<coordinate_store* const> list = alone;
  if (n > 0 && threads == 1) store.expect(count, plan.run_values);
  if (n > 0 && threads > 1) {
    stores->count = threads;
    for (unsigned w = 0; w < threads; ++w) {
      coordinate_store& s = w == 0 ? store : stores->of[w];
      stores->all[w] = &s;
      s.expect(count, plan.run_values, threads);
      s.share_chunks(&stores->chunks);
      stores->takers[w] = {&take_into_store, &s};
    }
    list = stores->list();
    const std::size_t chunk = store.chunk_values();
    const std::size_t spare = chunk_pool::take_count(chunk) + 1;
    bool ready = stores->chunks.reserve(
        round_values / chunk + 1 +
            std::size_t{threads} * (store.buckets() + spare + coordinate_store::kSplitParts),
        chunk, round_values / threads, threads);
    for (coordinate_store* s : list) ready = ready && s->prepare();
    if (!ready) return {false, {}};
  }
  const std::uint64_t count_end = r.consumed();
  std::uint64_t consumed = count_end;
  const auto unread = [&] {
    return static_cast<std::int64_t>(counted.taken) - static_cast<std::int64_t>(consumed);
  };
  // A run that cannot keep its coordinates while it reads them gives them all back: where it
  // found out depends on its plan (a run's or a round's size, a batch), and the bytes left
  // to the next reader of a seekable input must not.
  const auto give_back_coordinates = [&] { consumed = count_end; };
  const auto out_of_memory_after = [&](std::size_t k) {
    report_out_of_memory(err, "after", static_cast<std::int64_t>(k), n);
    give_back_coordinates();
    return pipeline_outcome{true, {1, unread()}};
  };
  // The store writes sorted runs out past plan.run_values, through the output buffer, which
  // is free until the output starts.
  spilling_store keep(store, plan.run_values, plan.sample_stride, plan.temp_dir, buf, cap);
  const auto keeping_failed = [&](std::size_t kept) {
    if (keep.error() == 0) return out_of_memory_after(kept);
    report_temp_file(err, keep.directory(), keep.error());
    give_back_coordinates();
    return pipeline_outcome{true, {1, unread()}};
  };

  // Taking the input: blocks, side by side on the workers, each keeping the values it parsed
  // in its own store, then from the first token that is not clean the one-thread reader,
  // into the first store.
  std::size_t values = 0;
  worker_pool* workers = kept_pool;
  // Values of the rounds written out; the set's sort and its run written and emptied.
  std::size_t done = 0;
  const auto write_round = [&] {
    store_set set(list);
    return set.sort(workers) && keep.write_run(spans_of(set), workers);
  };
  if (n > 0) {
    // One worker hands its values to the store that spills; several, each to its own, laid
    // out alike by the first values.
    const value_taker to_spilling{&take_into_spilling, &keep};
    const value_taker* const takers = threads == 1 ? &to_spilling : stores->takers;
    const first_values lay_out{&lay_out_stores, threads > 1 ? &*stores : nullptr};
    // A file is read by offset, each worker its own blocks, from just after the count, which
    // may have been read past the size the file had at the start, if it grew since.
    const std::uint64_t begin = options.input_offset + count_end;
    file_region file{options.input_at, begin,
                     std::max(begin, options.input_offset + options.input_bytes)};
    const bool by_offset = options.input_at.read_at != nullptr;
    if (threads > 1 && by_offset) {
      // A file is laid out by a sample of all of it; else (or without the memory for the
      // sample) by the first block's values.
      mapped_bytes sample;
      if (sample.allocate(kSampleCapacity * sizeof(std::int32_t))) {
        auto* const sampled = static_cast<std::int32_t*>(sample.data());
        file_region whole = file;
        if (meter != nullptr) whole.src = meter->uncounted_input_at();
        const std::size_t k = sample_file(whole, sampled);
        if (k > 0 && !stores->lay_out({sampled, k})) return {false, {}};
      }
    }
    std::atomic<std::uint64_t>* const counted_values =
        meter != nullptr ? meter->coordinates_read() : nullptr;
    // What a round reads: after the first, from a pipe, the text the last one took past its
    // end (in one of two buffers in turn), then the rest of the input.
    std::string_view first = r.pending();
    byte_source from = counted.source();
    spent_source spent;
    mapped_bytes carries[2];
    unsigned carry = 0;
    parallel_read got;
    for (;;) {
      input->count_values_into(counted_values);
      got = input->read(first, from, by_offset ? &file : nullptr,
                        static_cast<std::int64_t>(std::min(round_values, count - done)),
                        block_bytes, threads, pool, threads > 1 ? kept_pool : nullptr, takers,
                        threads > 1 && !stores->laid_out ? &lay_out : nullptr);
      if (got.out_of_memory) {
        if (done == 0) return {false, {}};
        return out_of_memory_after(done);
      }
      if (pool) workers = &*pool;
      consumed += got.stop;
      values = done + got.values;
      if (got.keep_failed) return keeping_failed(threads == 1 ? keep.size() : values);
      if (got.error != 0) {
        report_io_error(err, "read", got.error);
        return {true, {1, unread()}};
      }
      if (!rounds || !got.complete || values == count) break;
      // A full round: its values sorted side by side and written out as a run, and the next
      // round reads on just after its last value.
      if (!write_round()) return keeping_failed(values);
      stores->clear();
      if (stores->laid_out && !stores->lay_out_again()) return out_of_memory_after(values);
      done = values;
      if (by_offset) {
        file.begin += got.stop;
        file.end = std::max(file.begin, file.end);
      } else {
        const std::size_t left = input->copy_leftover(nullptr);
        mapped_bytes& c = carries[carry];
        carry ^= 1u;
        if (left > c.size() && !c.allocate(left, true)) return out_of_memory_after(values);
        input->copy_leftover(static_cast<char*>(c.data()));
        first = {static_cast<const char*>(c.data()), left};
        // Once the input has ended or failed, every later round meets that again.
        if (const int state = input->source_state(); state != 0) {
          spent.state = state;
          from = spent.source();
        }
      }
      input.reset();
      if (!input.allocate()) return out_of_memory_after(values);
    }
    if (!got.complete) {
      // The one-thread reader goes on from where the blocks stopped, into the first store.
      reader rest(input->rest(), static_cast<char*>(rest_buffer.data()), text_buffer_bytes);
      auto read = static_cast<std::int64_t>(values);
      const auto read_rest = [&](auto& keeper, std::int64_t until) {
        return read_coordinates(rest, keeper, read, n, until, err, coordinate_store::kBatchValues,
                                counted_values);
      };
      read_end end = read_end::done;
      if (threads == 1) {
        // On its own it is the store that writes runs.
        end = read_rest(keep, n);
      } else if (values == done && !stores->laid_out) {
        // No block had a value, so the stores have no layout: the first takes all, laid out
        // by what it reads, as one worker's store that writes its own runs.
        stores->first_alone(count, plan.run_values);
        if (!rounds) store.reserve(count);
        end = rounds ? read_rest(keep, n) : read_rest(store, n);
      } else {
        // The rest joins the first store, up to the round's end; past it (a value is sure to
        // come there, as the count is not met) the round is written out and the first store
        // takes the rest alone, as one worker's that writes its own runs. A round is so
        // written only where one worker's store would write its run.
        end = read_rest(store, rounds ? static_cast<std::int64_t>(done + round_values) : n);
        if (end == read_end::reached) {
          values = static_cast<std::size_t>(read);
          if (!write_round()) return keeping_failed(values);
          stores->first_alone(count, plan.run_values);
          done = values;
          end = read_rest(keep, n);
        }
      }
      consumed += rest.consumed();
      values = static_cast<std::size_t>(read);
      switch (end) {
        case read_end::done:
        case read_end::reached:
          break;
        case read_end::read_error:
          report_io_error(err, "read", rest.error());
          return {true, {1, unread()}};
        case read_end::out_of_memory:
          return keeping_failed(values);
      }
    }
  }
  give_back(unread());
  // Reading is over: its buffers go back before sorting, but for the text buffers, whose
  // pages the sort and the output take as their workers' scratch.
  mapped_bytes spare = input ? input->release_text() : mapped_bytes{};
  input.reset();
  rest_buffer.release();

  if (meter != nullptr) meter->stage(run_stage::sorting);
  const auto sorting_failed = [&] {
    report_out_of_memory(err, "sorting", -1, static_cast<std::int64_t>(values));
    return pipeline_outcome{true, {1, unread()}};
  };
  // Few values are sorted and written by one worker: waking the others would cost more than
  // they save (a hand-over early in the input leaves few).
  worker_pool* const helpers = values < plan.few_values ? nullptr : workers;
  const std::int64_t zeros = n - static_cast<std::int64_t>(values);
  // Rounds written out end in runs; a round that took every value stays in memory, as one
  // worker's store that never filled its run does.
  const bool rounds_written = rounds && done > 0;
  if (rounds_written && store_set(list).size() > 0) {
    // The last round's values go out as a run too (or, after a hand-over, those the first
    // store holds that it did not write out itself).
    store_set set(list);
    if (!set.sort(workers)) return sorting_failed();
    if (!keep.write_run(spans_of(set), workers)) return keeping_failed(values);
    stores->clear();
  }
  if (keep.spilled() || rounds_written) {
    // Sorted runs in a file: the store's last one goes out too, and the output merges them
    // on every worker, as often as it walks the values.
    if (!keep.finish()) return keeping_failed(values);
    // Workers for the merge: those of reading, or as many as the plan says.
    mapped<worker_pool> merge_pool;
    worker_pool* mergers = workers;
    if (mergers == nullptr && plan.merge_workers > 1 && merge_pool.allocate()) {
      merge_pool->start(plan.merge_workers);
      mergers = &*merge_pool;
    }
    merged_runs merged;
    bool ready =
        merged.prepare(keep, mergers, mergers != nullptr ? mergers->size() : 1, plan.range_values);
    if (!ready && mergers != nullptr && merged.error() == 0) {
      // Without room for every worker's ranges, one worker merges.
      mergers = nullptr;
      ready = merged.prepare(keep, nullptr, 1, plan.range_values);
    }
    if (!ready) {
      if (merged.error() == 0) return sorting_failed();
      report_temp_file(err, keep.directory(), merged.error());
      return {true, {1, unread()}};
    }
    if (meter != nullptr) meter->stage(run_stage::writing);
    const sequence seq{spans_of(merged), zeros, static_cast<std::int64_t>(keep.negatives())};
    int status = write_result(out, err, options.mode, seq, mergers, plan.job_values, buf, cap);
    if (merged.error() != 0) {
      report_temp_file(err, keep.directory(), merged.error());
      status = 1;
    }
    return {true, {status, unread()}};
  }
  // In memory: every worker's store sorted side by side, a bucket of all at a time (a sort
  // on many workers needs room for each; without it, one worker sorts), and walked as one.
  store_set sorted(list);
  const std::span<char> scratch{static_cast<char*>(spare.data()), spare.size()};
  if (!sorted.sort(helpers, scratch) && (helpers == nullptr || !sorted.sort(nullptr))) {
    return sorting_failed();
  }
  if (meter != nullptr) meter->stage(run_stage::writing);
  const sequence seq{spans_of(sorted), zeros};
  return {true,
          {write_result(out, err, options.mode, seq, helpers, plan.job_values, buf, cap, scratch),
           unread()}};
}

}  // namespace

pipeline_outcome run_pipeline(reader& r, counting_source& counted, byte_sink out, byte_sink err,
                              std::int64_t n, const run_options& options, worker_pool* pool,
                              const run_plan& plan, coordinate_store& store, char* buf,
                              std::size_t cap, progress_meter* meter, input_return& give_back) {
  const pipeline_outcome o =
      run_stages(r, counted, out, err, n, options, pool, plan, store, buf, cap, meter, give_back);
  // The run's own store outlives the other workers' chunks; for a plan tried next, it gives
  // back what it took and starts again as it was.
  store.share_chunks(nullptr);
  if (!o.taken) store.release_tables();
  return o;
}

}  // namespace gapcover
