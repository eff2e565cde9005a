#include "run/solve.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <limits>

#include "output/cover.hpp"
#include "run/plan.hpp"
#include "run/stages.hpp"
#include "sort/kept_values.hpp"
#include "sys/memory.hpp"
#include "sys/pool.hpp"
#include "text/fast_path.hpp"
#include "totals/running_totals.hpp"
#include "totals/transfer.hpp"

namespace gapcover {

namespace {

// Totals, or gaps' ends, handed to a callback at once: a few pages, in a mapping (the run
// keeps nothing large on the stack).
constexpr std::size_t kPieceValues = 4096;
// Values that lay several workers' stores out, taken evenly over the coordinates.
constexpr std::size_t kLayoutSample = std::size_t{1} << 16;
// Stretches of the sorted values a worker walks side by side with the others: a few, so that
// one slow worker does not hold up the rest.
constexpr std::size_t kStretchesPerWorker = 4;

solve_result failed(solve_status s, int error = 0) {
  solve_result r;
  r.status = s;
  r.error = error;
  return r;
}

// Values handed to a callback a piece at a time, from a buffer of its own.
template <class T>
class pieces {
 public:
  // False when the buffer cannot be had.
  bool make() { return memory_.allocate(kPieceValues * sizeof(T)); }
  T* room() const { return static_cast<T*>(memory_.data()); }
  static constexpr std::size_t capacity = kPieceValues;

 private:
  mapped_bytes memory_;
};

// f(piece) on each span cut into pieces of at most stop_check_values values, so that a walk
// that looks at the cancel flag once a piece looks that often however long its spans (a
// merged range's are); false once f returns false.
template <class F>
auto in_pieces(F& f) {
  return [&f](std::span<const std::int32_t> span) {
    for (std::size_t at = 0; at < span.size(); at += stop_check_values) {
      if (!f(span.subspan(at, std::min(stop_check_values, span.size() - at)))) return false;
    }
    return true;
  };
}

// Whether request.sorted shares memory with the coordinates.
bool sorts_in_place(const solve_request& rq) {
  const auto* const sorted = rq.sorted.data();
  const auto* const values = rq.coordinates.data();
  return !rq.sorted.empty() && !rq.coordinates.empty() &&
         std::less_equal<>{}(sorted, values + rq.coordinates.size() - 1) &&
         std::less_equal<>{}(values, sorted + rq.sorted.size() - 1);
}

// The walk over the sorted values: they are copied to request.sorted, and the recurrence's
// totals to request.totals or its callback. Returns ok, stopped, cancelled (cancel raised)
// or temp_file.
solve_result walk_sorted(const solve_request& rq, const sequence& seq, stop_flag cancel) {
  const std::size_t n = rq.coordinates.size();
  solve_result r;
  pieces<std::uint64_t> piece;
  if (rq.on_totals != nullptr && !piece.make()) return failed(solve_status::out_of_memory);
  std::uint64_t* const out = rq.on_totals != nullptr ? piece.room() : nullptr;
  std::size_t held = 0;        // totals in the piece
  std::uint64_t piece_at = 0;  // the index of its first
  const auto flush = [&] {
    if (held == 0) return true;
    r.code = rq.on_totals(rq.totals_context, piece_at, out, held);
    piece_at += held;
    held = 0;
    return r.code == 0;
  };
  // b[index] = total, for the buffer and the piece.
  const auto put = [&](std::uint64_t index, std::uint64_t total) {
    if (!rq.totals.empty()) rq.totals[index] = total;
    if (out == nullptr) return true;
    out[held++] = total;
    return held < decltype(piece)::capacity || flush();
  };
  if (!put(0, 0) || (n >= 1 && !put(1, static_cast<std::uint64_t>(single_marker)))) {
    r.status = solve_status::stopped;
    return r;
  }
  running_totals totals;
  std::size_t i = 0;  // values walked
  bool go = true;
  bool cancelled = false;
  auto each = [&](std::span<const std::int32_t> span) {
    if (cancel.raised()) {
      cancelled = true;
      return go = false;
    }
    if (!rq.sorted.empty()) std::memmove(rq.sorted.data() + i, span.data(), span.size_bytes());
    std::size_t k = 0;
    if (i == 0 && !span.empty()) {
      totals.start(span[0]);
      k = 1;
    }
    if (rq.totals.empty() && out == nullptr) {
      totals.push_all(span.subspan(k));
    } else {
      for (; k < span.size() && go; ++k) {
        go = put(i + k + 1, static_cast<std::uint64_t>(totals.push(span[k])));
      }
    }
    i += span.size();
    return go;
  };
  auto pieces_of = in_pieces(each);
  seq.spans.for_each<false>(pieces_of);
  if (go && out != nullptr) go = flush();
  if (!go) {
    // Sorted in place, the values not yet walked are still needed: the caller's array keeps
    // every value it held, ascending.
    if (sorts_in_place(rq) && i < n) {
      auto copy = [&](std::span<const std::int32_t> span) {
        std::memmove(rq.sorted.data() + i, span.data(), span.size_bytes());
        i += span.size();
        return true;
      };
      seq.spans.for_each_between(i, n, copy);
    }
    r.status = cancelled ? solve_status::cancelled : solve_status::stopped;
    return r;
  }
  if (const int e = seq.spans.failure(); e != 0) return failed(solve_status::temp_file, e);
  r.least_total = n >= 2   ? static_cast<std::uint64_t>(totals.total())
                  : n == 1 ? static_cast<std::uint64_t>(single_marker)
                           : 0;
  return r;
}

// The same walk side by side on pool (the caller alone when null), for a request without a
// totals callback: each worker
// copies its stretches of the sorted values to request.sorted and finds the transfer of
// their gaps; the transfers, combined in order, give the least total and each stretch's true
// start, from which a second pass writes the totals to request.totals. Once cancel is raised
// the walk ends (sorted in place, once every value is back in the array) and returns cancelled.
solve_result walk_side_by_side(const solve_request& rq, const sequence& seq, worker_pool* pool,
                               stop_flag cancel) {
  const std::size_t n = rq.coordinates.size();
  const std::size_t stretches = std::size_t{workers_of(pool)} * kStretchesPerWorker;
  const std::size_t size = std::max<std::size_t>(1, (n + stretches - 1) / stretches);
  // Each stretch's gaps, then the pair just before each, two a stretch.
  mapped_bytes memory;
  if (!memory.allocate(stretches * (sizeof(stretch_gaps) + 2 * sizeof(std::int64_t)))) {
    return failed(solve_status::out_of_memory);
  }
  auto* const gaps = static_cast<stretch_gaps*>(memory.data());
  auto* const starts = reinterpret_cast<std::int64_t*>(gaps + stretches);
  const auto side_by_side = [&](auto each) {
    std::atomic<std::size_t> next{0};
    auto task = [&](unsigned) {
      for (std::size_t j; (j = next.fetch_add(1, std::memory_order_relaxed)) < stretches;) {
        if (j * size < n) each(j, j * size, std::min(n, (j + 1) * size));
      }
    };
    execute_on_workers(pool, task);
  };
  // Sorted in place, the array is the only copy of the values the walk has passed: a
  // cancelled walk copies the rest, and skips only the gaps.
  const bool in_place = sorts_in_place(rq);
  side_by_side([&](std::size_t j, std::size_t from, std::size_t to) {
    stretch_walk walk(chosen_kernels().walk_gaps);
    std::size_t at = from;
    auto each = [&](std::span<const std::int32_t> span) {
      const bool cancelled = cancel.raised();
      if (cancelled && !in_place) return false;
      if (!rq.sorted.empty()) std::memmove(rq.sorted.data() + at, span.data(), span.size_bytes());
      at += span.size();
      if (!cancelled) walk.see(span);
      return true;
    };
    auto pieces_of = in_pieces(each);
    seq.spans.for_each_between(from, to, pieces_of);
    gaps[j] = walk.gaps();
  });
  if (cancel.raised()) return failed(solve_status::cancelled);
  const std::int64_t last = combine_stretches(gaps, (n + size - 1) / size, starts);
  if (!rq.totals.empty()) {
    rq.totals[0] = 0;
    if (n >= 1) rq.totals[1] = static_cast<std::uint64_t>(single_marker);
    side_by_side([&](std::size_t j, std::size_t from, std::size_t to) {
      running_totals totals;
      totals.resume(starts[2 * j], starts[2 * j + 1], 0);
      std::size_t at = from == 0 ? 0 : from - 1;  // the position of the value walked next
      bool at_first = true;
      auto each = [&](std::span<const std::int32_t> span) {
        if (cancel.raised()) return false;
        if (at_first) {
          totals.resume(totals.total(), totals.previous_total(), span[0]);
          span = span.subspan(1);
          ++at;
          at_first = false;
        }
        for (const std::int32_t x : span)
          rq.totals[++at] = static_cast<std::uint64_t>(totals.push(x));
        return true;
      };
      auto pieces_of = in_pieces(each);
      seq.spans.for_each_between(from == 0 ? 0 : from - 1, to, pieces_of);
    });
  }
  if (cancel.raised()) return failed(solve_status::cancelled);
  if (const int e = seq.spans.failure(); e != 0) return failed(solve_status::temp_file, e);
  solve_result r;
  r.least_total = n >= 2   ? static_cast<std::uint64_t>(last)
                  : n == 1 ? static_cast<std::uint64_t>(single_marker)
                           : 0;
  return r;
}

// The gaps of the least cover, into request.gaps or its callback; sets r.gap_count. Once
// cancel is raised, hands out no more and sets r.status to cancelled.
void walk_cover(const solve_request& rq, const sequence& seq, solve_result& r, stop_flag cancel) {
  least_cover cover;
  switch (cover.find(seq, cancel)) {
    case cover_status::written:
      break;
    case cover_status::stopped:
      r.status = solve_status::cancelled;
      return;
    case cover_status::single:
      r.status = solve_status::single;
      return;
    case cover_status::out_of_memory:
    case cover_status::write_error:
      r.status = solve_status::out_of_memory;
      return;
  }
  // A buffer that is given must hold the whole cover: when it cannot, it takes the first gaps
  // and nothing goes to the callback.
  const std::size_t room = rq.gaps.size() / 2;
  const bool fits = rq.gaps.data() == nullptr || cover.gap_count() <= room;
  const gaps_callback to = fits ? rq.on_gaps : nullptr;
  pieces<std::int32_t> piece;
  if (to != nullptr && !piece.make()) {
    r.status = solve_status::out_of_memory;
    return;
  }
  std::int32_t* const out = to != nullptr ? piece.room() : nullptr;
  std::size_t count = 0;  // gaps handed out, to the buffer and the callback alike
  std::size_t held = 0;   // ends in the piece
  const auto flush = [&] {
    if (held == 0) return true;
    r.code = to(rq.gaps_context, out, held / 2);
    held = 0;
    return r.code == 0;
  };
  bool go = true;
  bool cancelled = false;
  cover.for_each_gap([&](std::size_t) { return go && !(cancelled = cancel.raised()); },
                     [&](std::int32_t left, std::int32_t right) {
                       if (!go) return;
                       if (count < room) {
                         rq.gaps[2 * count] = left;
                         rq.gaps[2 * count + 1] = right;
                       }
                       ++count;
                       if (out != nullptr) {
                         out[held++] = left;
                         out[held++] = right;
                         if (held == decltype(piece)::capacity) go = flush();
                       } else if (!fits && count >= room) {
                         go = false;
                       }
                     });
  if (go && out != nullptr) go = flush();
  if (r.code != 0) {
    r.status = solve_status::stopped;
  } else if (cancelled) {
    r.status = solve_status::cancelled;
  } else if (const int e = seq.spans.failure(); e != 0) {
    r.status = solve_status::temp_file;
    r.error = e;
  } else if (!fits) {
    r.status = solve_status::too_few_ends;
    count = cover.gap_count();
  }
  r.gap_count = count;
}

}  // namespace

solve_result solve(const solve_request& request, const run_options& options,
                   const run_tuning& tuning) {
  const std::size_t n = request.coordinates.size();
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return failed(solve_status::too_many);
  }
  mapped_bytes buffer;
  coordinate_store own;
  if (!buffer.allocate(output_buffer_bytes, true) || !own.prepare()) {
    return failed(solve_status::out_of_memory);
  }
  const std::int32_t* const values = request.coordinates.data();

  // Keeping: several workers' stores laid out alike by a sample of the values, then each
  // worker puts its share of every round into its own store.
  const auto take = [&](kept_values& kept, const run_plan& plan, mapped<worker_pool>& started) {
    taken_input taken;
    worker_pool* pool = plan.on_given_pool ? tuning.pool : nullptr;
    if (plan.starts_workers) {
      if (!started.allocate()) {
        taken.how = taken_input::end::not_taken;
        return taken;
      }
      started->start(keeping_of(plan).workers);
      pool = &*started;
    }
    taken.workers = pool;
    if (n == 0) return taken;
    if (kept.layout_sink() != nullptr) {
      mapped_bytes sample;
      const std::size_t k = std::min(n, kLayoutSample);
      if (!sample.allocate(k * sizeof(std::int32_t))) {
        taken.how = taken_input::end::not_taken;
        return taken;
      }
      auto* const s = static_cast<std::int32_t*>(sample.data());
      for (std::size_t j = 0; j < k; ++j) s[j] = values[j * (n / k)];
      if (!kept.lay_out({s, k})) {
        taken.how = taken_input::end::not_taken;
        return taken;
      }
    }
    using produced = kept_values::produced;
    std::size_t done = 0;  // values kept
    const auto in_parts = [&](std::size_t limit) -> kept_values::produce_end {
      const std::size_t round = limit - done;
      const unsigned shares = workers_of(pool);
      std::atomic<bool> ok{true};
      auto put = [&](unsigned w) {
        const std::size_t lo = done + round * w / shares, hi = done + round * (w + 1) / shares;
        const value_sink& sink = kept.sinks()[w];
        for (std::size_t at = lo; at < hi && ok.load(std::memory_order_relaxed);) {
          const std::size_t k = std::min(hi - at, stop_check_values);
          if (options.cancel.raised() || !sink.put(sink.ctx, values + at, k)) {
            ok.store(false, std::memory_order_relaxed);
          }
          at += k;
        }
      };
      execute_on_workers(pool, put);
      if (!ok) return {produced::failed, done};
      done = limit;
      return {produced::reached, done};
    };
    taken.values = n;
    if (kept.keep(in_parts, pool).how == produced::failed) taken.how = taken_input::end::keeping;
    return taken;
  };

  // Handing out: the sorted values, the totals and the cover to the request's buffers and
  // callbacks.
  const auto hand_out = [&](const kept_values& kept, const taken_input&, const run_plan& plan) {
    const sequence seq = kept.sorted(0);
    // A callback takes the totals in order, from one walk.
    solve_result r = plan.starts == totals_starts::combined && request.on_totals == nullptr
                         ? walk_side_by_side(request, seq, kept.walkers(), options.cancel)
                         : walk_sorted(request, seq, options.cancel);
    if (r.status == solve_status::ok && request.cover) walk_cover(request, seq, r, options.cancel);
    return r;
  };

  const auto fail = [&](const run_failure& f) {
    // A stage the caller cancelled fails as it may: the flag says why.
    if (options.cancel.raised()) return failed(solve_status::cancelled);
    using stage = run_failure::stage;
    switch (f.where) {
      case stage::starting:
      case stage::sorting:
        return failed(solve_status::out_of_memory);
      case stage::reading:
        break;
      case stage::keeping:
        return f.error != 0 ? failed(solve_status::temp_file, f.error)
                            : failed(solve_status::out_of_memory);
      case stage::reading_runs:
        return failed(solve_status::temp_file, f.error);
    }
    return failed(solve_status::out_of_memory);
  };

  // The values are in memory, not in text of a known size.
  return run_stages(static_cast<std::int64_t>(n), 0, options, tuning, own,
                    static_cast<char*>(buffer.data()), output_buffer_bytes, take, hand_out, fail);
}

}  // namespace gapcover
