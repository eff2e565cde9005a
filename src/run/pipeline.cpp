#include "run/pipeline.hpp"

#include <algorithm>
#include <cerrno>

#include "input/parallel_input.hpp"
#include "input/read_loop.hpp"
#include "output/result.hpp"
#include "sort/bucket_sort.hpp"
#include "sort/merge.hpp"
#include "sort/sequence.hpp"
#include "sort/spill.hpp"
#include "sys/memory.hpp"
#include "sys/pool.hpp"
#include "text/diagnostics.hpp"

namespace gapcover {

namespace {

// The one-thread reader's buffer after a hand-over, as the run's own.
constexpr std::size_t kRestBufferBytes = std::size_t{1} << 16;
// Values of one block that the one-thread reader fills, so that splitting it stays small.
constexpr std::size_t kRestBlockValues = std::size_t{1} << 16;
constexpr std::size_t kRestBatchValues = 4096;

// Appends the values the one-thread reader reads after a hand-over to the arena, as blocks.
class arena_appender {
 public:
  arena_appender(parsed_values& arena, std::size_t blocks, std::size_t values, std::size_t used)
      : arena_(arena), blocks_(blocks), values_(values), used_(used) {}

  std::int32_t* room(std::size_t k) {
    if (used_ + k > arena_.value_capacity() || !arena_.room_for_block(blocks_)) {
      return nullptr;
    }
    return arena_.data() + used_;
  }
  bool added(std::size_t k) {
    if (k == 0) return true;
    parsed_block* const list = arena_.blocks();
    if (!open_ || list[blocks_ - 1].count + k > kRestBlockValues) {
      list[blocks_++] = {used_, 0};
      open_ = true;
    }
    list[blocks_ - 1].count += k;
    used_ += k;
    values_ += k;
    return true;
  }
  std::size_t blocks() const { return blocks_; }
  std::size_t size() const { return values_; }
  std::size_t used() const { return used_; }

 private:
  parsed_values& arena_;
  std::size_t blocks_;
  std::size_t values_;
  std::size_t used_;
  bool open_ = false;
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

// Hands a block's values to the store.
bool take_into_store(void* ctx, const std::int32_t* values, std::size_t k) {
  return static_cast<spilling_store*>(ctx)->add(values, k);
}

}  // namespace

pipeline_outcome run_pipeline(reader& r, counting_source& counted, byte_sink out, byte_sink err,
                              std::int64_t n, const run_options& options, const run_plan& plan,
                              coordinate_store& store, char* buf, std::size_t cap,
                              progress_meter* meter, input_return& give_back) {
  const std::size_t block_bytes = plan.block_bytes;
  const unsigned threads = plan.workers;
  const auto count = static_cast<std::size_t>(n);
  mapped<parallel_reader> input;
  parsed_values arena;
  mapped<worker_pool> pool;
  // The one-thread reader's buffer for a hand-over, taken now so that a hand-over needs no
  // memory that the one-thread run would not.
  mapped_bytes rest_buffer;
  // The bucketed run keeps at most a sorted run's values at a time: past that it reads in
  // rounds, each sorted and written out as a run.
  const bool rounds = plan.bucketed && plan.run_values < count;
  const std::size_t round_values = rounds ? plan.run_values : count;
  if (n > 0 && (!input.allocate() || !rest_buffer.allocate(kRestBufferBytes) ||
                (plan.bucketed &&
                 !arena.reserve(round_values + parallel_reader::slack(threads, block_bytes))))) {
    return {false, {}};
  }
  const std::uint64_t count_end = r.consumed();
  std::uint64_t consumed = count_end;
  const auto unread = [&] {
    return static_cast<std::int64_t>(counted.taken) - static_cast<std::int64_t>(consumed);
  };
  const auto out_of_memory_after = [&](std::size_t k) {
    report(err, out_of_memory_message("after ")
                    << static_cast<std::int64_t>(k) << " of " << n << " coordinates");
    return pipeline_outcome{true, {1, unread()}};
  };
  // The store writes sorted runs out past plan.run_values, through the output buffer, which
  // is free until the output starts.
  spilling_store keep(store, plan.run_values, plan.sample_stride, plan.temp_dir, buf, cap);
  const auto keeping_failed = [&] {
    if (keep.error() == 0) return out_of_memory_after(keep.size());
    report(err, temp_file_message(keep.directory(), keep.error()));
    return pipeline_outcome{true, {1, unread()}};
  };

  // Taking the input: blocks, side by side on the bucketed run's workers, then from the first
  // token that is not clean the one-thread reader. The store takes each block's values as it
  // comes; the bucketed run keeps them in the arena where they were parsed.
  std::size_t blocks = 0, values = 0, arena_used = 0;
  worker_pool* workers = options.pool;
  if (n > 0) {
    // The store holds at most a run's values at a time, and has buckets for that many.
    store.expect(count, plan.run_values);
    // A store that writes runs out holds at most a run: taken in one piece, it never doubles
    // past the budget. Without the room, it grows as it goes, and writes a run out where it
    // cannot.
    if (!plan.bucketed && plan.run_values < count) store.reserve(plan.run_values);
    const value_taker to_store{&take_into_store, &keep};
    // A file is read by offset, each worker its own blocks, from just after the count, which
    // may have been read past the size the file had at the start, if it grew since.
    const std::uint64_t begin = options.input_offset + count_end;
    file_region file{options.input_at, begin,
                     std::max(begin, options.input_offset + options.input_bytes)};
    const bool by_offset = options.input_at.read_at != nullptr;
    std::atomic<std::uint64_t>* const counted_values =
        meter != nullptr ? meter->coordinates_read() : nullptr;
    // What a round reads: after the first, from a pipe, the text the last one took past its
    // end (in one of two buffers in turn), then the rest of the input.
    std::string_view first = r.pending();
    byte_source from = counted.source();
    spent_source spent;
    mapped_bytes carries[2];
    unsigned carry = 0;
    std::size_t done = 0;  // values of the rounds written out
    parallel_read got;
    for (;;) {
      input->count_values_into(counted_values);
      got =
          input->read(first, from, by_offset ? &file : nullptr,
                      static_cast<std::int64_t>(std::min(round_values, count - done)), block_bytes,
                      threads, pool, plan.bucketed ? (pool ? &*pool : options.pool) : nullptr,
                      plan.bucketed ? &arena : nullptr, plan.bucketed ? nullptr : &to_store);
      if (got.out_of_memory) {
        if (done == 0) return {false, {}};
        return out_of_memory_after(done);
      }
      if (pool) workers = &*pool;
      consumed += got.stop;
      blocks = got.blocks;
      values = done + got.values;
      arena_used = got.arena_used;
      if (got.keep_failed) return keeping_failed();
      if (got.error != 0) {
        report(err, io_error_message("read", got.error));
        return {true, {1, unread()}};
      }
      if (!rounds || !got.complete || values == count) break;
      // A full round: its values sorted side by side and written out as a run, and the next
      // round reads on just after its last value.
      bucket_sorter sorted;
      if (!sorted.sort(arena, blocks, got.values, workers)) return out_of_memory_after(values);
      if (!keep.write_run(spans_of(sorted), workers)) return keeping_failed();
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
      // The one-thread reader goes on from where the blocks stopped.
      reader rest(input->rest(), static_cast<char*>(rest_buffer.data()), kRestBufferBytes);
      arena_appender more(arena, blocks, values, got.arena_used);
      const auto read_rest = [&](auto& keeper, std::size_t batch) {
        return read_coordinates(rest, keeper, static_cast<std::int64_t>(values), n, err, batch,
                                counted_values);
      };
      // Rounds hand the rest to the store, which writes runs of its own.
      const std::size_t before = keep.size();
      const read_end end = plan.bucketed && !rounds
                               ? read_rest(more, kRestBatchValues)
                               : read_rest(keep, coordinate_store::kBatchValues);
      consumed += rest.consumed();
      switch (end) {
        case read_end::done:
          break;
        case read_end::read_error:
          report(err, io_error_message("read", rest.error()));
          return {true, {1, unread()}};
        case read_end::out_of_memory:
          return plan.bucketed && !rounds ? out_of_memory_after(more.size()) : keeping_failed();
      }
      blocks = more.blocks();
      values = plan.bucketed && !rounds ? more.size()
               : rounds                 ? values + (keep.size() - before)
                                        : keep.size();
      arena_used = more.used();
    }
  }
  give_back(unread());
  // Reading is over: its buffers and the arena's unused room go back before sorting, so that
  // the sort has the memory the one-thread run would have.
  input.reset();
  rest_buffer.release();

  if (meter != nullptr) meter->stage(run_stage::sorting);
  // Keeping and sorting: the store, or the bucket sort of the arena's blocks.
  const auto sorting_failed = [&] {
    report(err, out_of_memory_message("sorting ")
                    << static_cast<std::int64_t>(values) << " coordinates");
    return pipeline_outcome{true, {1, unread()}};
  };
  // Few values are sorted and written by one worker: waking the others would cost more than
  // they save (a hand-over early in the input leaves few).
  worker_pool* const helpers = values < plan.few_values ? nullptr : workers;
  const std::int64_t zeros = n - static_cast<std::int64_t>(values);
  if (rounds) {
    // The last round's values go out as a run too.
    std::size_t in_arena = 0;
    for (std::size_t b = 0; b < blocks; ++b) in_arena += arena.blocks()[b].count;
    if (in_arena > 0) {
      bucket_sorter sorted;
      if (!sorted.sort(arena, blocks, in_arena, workers)) return sorting_failed();
      if (!keep.write_run(spans_of(sorted), workers)) return keeping_failed();
    }
    arena.shrink_to(0);
  }
  // Rounds always end in runs: the arena's last ones, or the store's, which took the rest.
  if (keep.spilled() || rounds) {
    // Sorted runs in a file: the store's last one goes out too, and the output merges them
    // on every worker, as often as it walks the values.
    if (!keep.finish()) return keeping_failed();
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
      report(err, temp_file_message(keep.directory(), merged.error()));
      return {true, {1, unread()}};
    }
    if (meter != nullptr) meter->stage(run_stage::writing);
    const sequence seq{spans_of(merged), zeros, static_cast<std::int64_t>(keep.negatives())};
    int status = write_result(out, err, options.mode, seq, mergers, plan.job_values, buf, cap);
    if (merged.error() != 0) {
      report(err, temp_file_message(keep.directory(), merged.error()));
      status = 1;
    }
    return {true, {status, unread()}};
  }
  if (!plan.bucketed) {
    if (!store.sort()) return sorting_failed();
    if (meter != nullptr) meter->stage(run_stage::writing);
    const sequence seq{spans_of(store), zeros};
    return {
        true,
        {write_result(out, err, options.mode, seq, nullptr, plan.job_values, buf, cap), unread()}};
  }
  arena.shrink_to(arena_used);
  // A sort on many workers needs room for each; without it, one worker sorts.
  bucket_sorter sorted;
  if (!sorted.sort(arena, blocks, values, helpers) &&
      (helpers == nullptr || !sorted.sort(arena, blocks, values, nullptr))) {
    return sorting_failed();
  }
  if (meter != nullptr) meter->stage(run_stage::writing);
  const sequence seq{spans_of(sorted), zeros};
  return {
      true,
      {write_result(out, err, options.mode, seq, helpers, plan.job_values, buf, cap), unread()}};
}

}  // namespace gapcover
