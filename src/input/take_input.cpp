#include "input/take_input.hpp"

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "input/parallel_input.hpp"
#include "input/read_loop.hpp"
#include "input/sample.hpp"

namespace gapcover {

namespace {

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

// What each round of blocks reads: a file by offset, from just after the last round's last
// value; or, from a pipe, the text the last round took past its end (in one of two buffers in
// turn), then the rest of the input.
struct round_source {
  round_source(const file_region& f, bool offset, std::string_view text, byte_source src)
      : file(f), by_offset(offset), first(text), from(src) {}

  file_region file;
  bool by_offset = false;
  std::string_view first;
  byte_source from;
  spent_source spent;
  mapped_bytes carries[2];
  unsigned carry = 0;

  // After a round of `input` that stopped at got.stop: on past it. False when the memory for
  // the text carried cannot be had.
  bool next(const parallel_reader& input, const parallel_read& got) {
    if (by_offset) {
      file.begin += got.stop;
      file.end = std::max(file.begin, file.end);
      return true;
    }
    const std::size_t left = input.copy_leftover(nullptr);
    mapped_bytes& c = carries[carry];
    carry ^= 1u;
    if (left > c.size() && !c.allocate(left, true)) return false;
    input.copy_leftover(static_cast<char*>(c.data()));
    first = {static_cast<const char*>(c.data()), left};
    // Once the input has ended or failed, every later round meets that again.
    if (const int state = input.source_state(); state != 0) {
      spent.state = state;
      from = spent.source();
    }
    return true;
  }
};

// Lays the workers' stores out alike by a sample of the whole file; without the memory for
// the sample they are laid out by the first block's values instead. False when the layout's
// own memory cannot be had.
bool lay_out_by_sample(const file_region& file, const input_shape& shape, kept_values& kept) {
  mapped_bytes sample;
  if (!sample.allocate(kSampleCapacity * sizeof(std::int32_t))) return true;
  auto* const sampled = static_cast<std::int32_t*>(sample.data());
  file_region whole = file;
  if (shape.file_unseen.read_at != nullptr) whole.src = shape.file_unseen;
  const std::size_t k = sample_file(whole, sampled);
  return k == 0 || kept.lay_out({sampled, k});
}

// The exact reader's turn: from where input's blocks stopped (after `values` coordinates), up
// to each limit kept gives, into the first store alone. Adds the bytes it consumed to
// t.consumed and sets values to the coordinates kept; returns done, or how it ended early
// (t.error set for read_error).
taken_input::end read_the_rest(parallel_reader& input, mapped_bytes& rest_buffer, std::int64_t n,
                               const input_shape& shape, kept_values& kept, taken_input& t,
                               std::size_t& values, byte_sink err) {
  using end = taken_input::end;
  using produced = kept_values::produced;
  reader rest(input.rest(), static_cast<char*>(rest_buffer.data()), text_buffer_bytes);
  auto read = static_cast<std::int64_t>(values);
  read_end how = read_end::done;
  const auto exact = [&](std::size_t limit) -> kept_values::produce_end {
    how = read_coordinates(rest, kept.first_store(), read, n, static_cast<std::int64_t>(limit), err,
                           coordinate_store::kBatchValues, shape.counted);
    const auto kept_so_far = static_cast<std::size_t>(read);
    switch (how) {
      case read_end::reached:
        return {produced::reached, kept_so_far};
      case read_end::done:
        return {produced::ended, kept_so_far};
      case read_end::read_error:
      case read_end::out_of_memory:
        break;
    }
    return {produced::failed, kept_so_far};
  };
  const kept_values::produce_end e = kept.keep(exact, t.workers);
  t.consumed += rest.consumed();
  values = e.values;
  if (e.how != produced::failed) return end::done;
  if (how == read_end::read_error) {
    t.error = rest.error();
    return end::read_error;
  }
  return end::keeping;
}

}  // namespace

taken_input take_input(reader& r, counting_source& counted, std::int64_t n,
                       const input_shape& shape, kept_values& kept, worker_pool* given,
                       mapped<worker_pool>& pool, byte_sink err) {
  using end = taken_input::end;
  taken_input t;
  t.workers = given;
  const unsigned threads = shape.workers;
  mapped<parallel_reader> input;
  // The exact reader's buffer for a hand-over, taken now so that a hand-over needs no memory
  // that one worker would not.
  mapped_bytes rest_buffer;
  if (!input.allocate() || !rest_buffer.allocate(text_buffer_bytes)) {
    t.how = end::not_taken;
    return t;
  }
  const auto stop = [&](end how, std::size_t values) {
    t.how = how;
    t.values = values;
    return std::move(t);
  };

  // A file is read by offset, each worker its own blocks, from just after the count, which
  // may have been read past the size the file had at the start, if it grew since.
  const std::uint64_t begin = shape.file_offset + r.consumed();
  file_region file{shape.file, begin, std::max(begin, shape.file_offset + shape.file_bytes)};
  const bool by_offset = shape.file.read_at != nullptr;
  if (by_offset && kept.layout_sink() != nullptr && !lay_out_by_sample(file, shape, kept)) {
    return stop(end::not_taken, 0);
  }

  // Blocks, side by side on the workers, a round at a time.
  using produced = kept_values::produced;
  std::size_t values = 0;
  round_source rounds{file, by_offset, r.pending(), counted.source()};
  parallel_read got;
  bool reading = false;    // a round was read: the next goes on just after its last value
  end failed = end::done;  // how the blocks failed
  const auto next_round = [&] {
    if (!rounds.next(*input, got)) return false;
    // The next round's reader overwrites this one's buffers: fresh pages each round would
    // each take a first touch.
    return parallel_reader::renew(input);
  };
  const auto blocks = [&](std::size_t limit) -> kept_values::produce_end {
    if (reading && !next_round()) {
      failed = end::out_of_memory;
      return {produced::failed, values};
    }
    reading = true;
    input->count_values_into(shape.counted);
    got = input->read(rounds.first, rounds.from, by_offset ? &rounds.file : nullptr,
                      static_cast<std::int64_t>(limit - values), shape.block_bytes, threads, pool,
                      shape.on_given ? given : nullptr, shape.start_workers, kept.sinks(),
                      kept.layout_sink());
    if (got.out_of_memory) {
      failed = values == 0 ? end::not_taken : end::out_of_memory;
      return {produced::failed, values};
    }
    if (pool) t.workers = &*pool;
    t.consumed += got.stop;
    values += got.values;
    if (got.keep_failed) {
      failed = end::keeping;
      return {produced::failed, values};
    }
    if (got.error != 0) {
      t.error = got.error;
      failed = end::read_error;
      return {produced::failed, values};
    }
    return {got.complete ? produced::reached : produced::ended, values};
  };
  const kept_values::produce_end e = kept.keep(blocks, t.workers);
  if (e.how == produced::failed) {
    // A round that could not be written out fails as keeping does.
    return stop(failed == end::done ? end::keeping : failed,
                failed == end::read_error ? values : kept.size());
  }
  if (!got.complete) {
    const end how = read_the_rest(*input, rest_buffer, n, shape, kept, t, values, err);
    if (how != end::done) return stop(how, how == end::read_error ? values : kept.size());
  }
  // Reading is over: its buffers go back, but for the text buffers, whose pages the sort and
  // the output take as their workers' scratch.
  t.spare = input->release_text();
  return stop(end::done, values);
}

}  // namespace gapcover
