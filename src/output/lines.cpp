#include "output/lines.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "output/line_format.hpp"
#include "sys/memory.hpp"
#include "totals/running_totals.hpp"

namespace gapcover {

namespace {

using state = std::int64_t;
constexpr state kNever = running_totals::kUnreachable;

// A run of gaps as it acts on (b[i], b[i-1]): the new pair is (min(m[0] + b[i], m[1] +
// b[i-1]), min(m[2] + b[i], m[3] + b[i-1])).
struct transfer {
  state m[4];
};

// Both columns of a transfer in one walk over a run's coordinates: the recurrence's pair
// (b[i], b[i-1]) from (0, never) and from (never, 0), which share every gap. Once the second
// pair is the first plus one constant in both entries it stays so (each step adds the same
// gap to the same minimum), and only the first is walked on: in uniform values that comes
// within a few coordinates; equal gaps never bring it, and both columns go on.
struct transfer_columns {
  state cur0 = 0, prev0 = kNever;  // the first column's pair
  state cur1 = kNever, prev1 = 0;  // the second's, until coupled
  std::int32_t last = 0;           // the coordinate before the next gap
  bool coupled = false;            // the second pair is the first plus `offset`
  state offset = 0;

  // Coordinates walked with both columns between two looks at whether they have coupled.
  static constexpr std::size_t kCoupleCheck = 16;

  // Takes the next coordinates, ascending and none below the last.
  void push(std::span<const std::int32_t> xs) {
    std::size_t i = 0;
    while (!coupled && i < xs.size()) {
      for (const std::size_t end = std::min(xs.size(), i + kCoupleCheck); i < end; ++i) {
        const state gap = static_cast<state>(xs[i]) - last;
        last = xs[i];
        const state next0 = std::min(cur0, prev0) + gap, next1 = std::min(cur1, prev1) + gap;
        prev0 = cur0;
        cur0 = next0;
        prev1 = cur1;
        cur1 = next1;
      }
      offset = cur1 - cur0;
      coupled = prev1 - prev0 == offset;
    }
    // One column, two coordinates a step: with gaps g and h, b[i+1] = min(b[i], b[i-1]) + g
    // and b[i+2] = min(b[i+1], b[i]) + h = min(b[i], b[i-1] + g) + h (g >= 0), both from the
    // pair before them, which halves the chain of dependent steps.
    state cur = cur0, prev = prev0;
    std::int32_t at = last;
    for (; i + 2 <= xs.size(); i += 2) {
      const state g = static_cast<state>(xs[i]) - at, h = static_cast<state>(xs[i + 1]) - xs[i];
      const state next = std::min(cur, prev) + g;
      cur = std::min(cur, prev + g) + h;
      prev = next;
      at = xs[i + 1];
    }
    if (i < xs.size()) {
      const state next = std::min(cur, prev) + (static_cast<state>(xs[i]) - at);
      prev = cur;
      cur = next;
      at = xs[i];
    }
    cur0 = cur;
    prev0 = prev;
    last = at;
  }
  // The transfer of the gaps pushed, its entries no larger than never.
  transfer matrix() const {
    const state c1 = coupled ? cur0 + offset : cur1, p1 = coupled ? prev0 + offset : prev1;
    return {{std::min(cur0, kNever), std::min(c1, kNever), std::min(prev0, kNever),
             std::min(p1, kNever)}};
  }
};

// Ring buffers that jobs are formatted into and written out of, in job order.
class ordered_output {
 public:
  // Buffers: a few a worker, so that a slow job does not hold up the others.
  static constexpr unsigned kBuffersPerWorker = 4;
  // Fewest a worker in spare memory.
  static constexpr unsigned kMinBuffersPerWorker = 1;

  // Buffers for several workers, job_bytes each: as many as `spare` holds, up to a few a
  // worker, when it holds one a worker at least, else in memory of their own; false when
  // they cannot be had. Spare pages are in memory already, where fresh ones would be first
  // touched by every worker at once.
  bool prepare(unsigned workers, std::size_t job_bytes, std::span<char> spare) {
    job_bytes_ = job_bytes;
    const std::size_t fit = spare.size() / job_bytes;
    const bool spare_holds = fit >= std::size_t{kMinBuffersPerWorker} * workers;
    slots_ = spare_holds ? static_cast<unsigned>(
                               std::min<std::size_t>(fit, std::size_t{kBuffersPerWorker} * workers))
                         : kBuffersPerWorker * workers;
    if ((!spare_holds && !memory_.allocate(std::size_t{slots_} * job_bytes, true)) ||
        !state_.allocate(std::size_t{slots_} * sizeof(slot))) {
      return false;
    }
    buffers_ = spare_holds ? spare.data() : static_cast<char*>(memory_.data());
    slots_at_ = static_cast<slot*>(state_.data());
    return true;
  }
  // One worker: one buffer, the caller's, of job_bytes; nothing is taken.
  void prepare_one(char* buf, std::size_t job_bytes) {
    slots_ = 1;
    job_bytes_ = job_bytes;
    buffers_ = buf;
    slots_at_ = &one_slot_;
  }

  // Runs jobs [0, jobs) on the workers: format(job, buffer) fills a buffer of job_bytes and
  // returns its end. Returns 0, or the errno of the first failed write.
  template <class F>
  int write_jobs(byte_sink out, std::size_t jobs, worker_pool* pool, F format) {
    out_ = out;
    jobs_ = jobs;
    next_.store(0);
    written_.store(0);
    error_.store(0);
    for (unsigned i = 0; i < slots_; ++i) slot_at(i).done.store(0);
    auto work = [&](unsigned) {
      for (;;) {
        // The next job is taken only once its buffer is free, when the job slots_ before it
        // has been written: a worker that took it first and then slept until then would hold
        // up every job after it, and at 10^7 on 15 workers the waits for the ring, most of
        // them of milliseconds, added up to more than the work.
        std::uint64_t j = next_.load(std::memory_order_relaxed);
        for (;;) {
          if (j >= jobs_) return;
          const std::uint32_t w = written_.load(std::memory_order_acquire);
          if (j >= std::uint64_t{w} + slots_) {
            // When the oldest job is done, the ring waits for the writing itself, as for a
            // pipe that takes the text slowly: a write's time to sleep through, not to poll.
            if (slot_at(w % slots_).done.load(std::memory_order_acquire) == w + 1) {
              sleep_while_equal(written_, w);
            } else {
              wait_while_equal(written_, w);
            }
            j = next_.load(std::memory_order_relaxed);
          } else if (next_.compare_exchange_weak(j, j + 1, std::memory_order_relaxed)) {
            break;
          }
        }
        slot& s = slot_at(j % slots_);
        char* const buf = buffer(j % slots_);
        s.size = error_.load(std::memory_order_relaxed) != 0
                     ? 0
                     : static_cast<std::size_t>(format(static_cast<std::size_t>(j), buf) - buf);
        // Sequentially consistent, with the writer's flag: a worker that finds the flag taken
        // must be sure that its holder, on letting go, sees this job done.
        s.done.store(j + 1, std::memory_order_seq_cst);
        drain();
      }
    };
    execute_on_workers(pool, work);
    drain();
    return error_.load();
  }

 private:
  struct slot {
    std::atomic<std::uint64_t> done;  // one more than the job whose text it holds
    std::size_t size;
  };
  slot& slot_at(std::uint64_t i) const { return slots_at_[i]; }
  char* buffer(std::uint64_t i) const { return buffers_ + i * job_bytes_; }

  // Writes the finished jobs that are next in order, unless another worker is at it; that one
  // looks again after it lets go, so no finished job is left unwritten.
  void drain() {
    for (;;) {
      if (writing_.exchange(true, std::memory_order_seq_cst)) return;
      std::uint64_t w = written_.load(std::memory_order_relaxed);
      while (w < jobs_ && slot_at(w % slots_).done.load(std::memory_order_acquire) == w + 1) {
        const slot& s = slot_at(w % slots_);
        if (error_.load(std::memory_order_relaxed) == 0) {
          if (const int e = write_all(out_, buffer(w % slots_), s.size); e != 0) {
            error_.store(e, std::memory_order_relaxed);
          }
        }
        written_.store(static_cast<std::uint32_t>(++w), std::memory_order_release);
        // A write frees one buffer, for one more job: one worker waiting for the ring is
        // woken for it, and all of them once the last job is out, as none is left to take.
        if (w == jobs_) {
          written_.notify_all();
        } else {
          written_.notify_one();
        }
      }
      writing_.store(false, std::memory_order_seq_cst);
      if (w >= jobs_ || slot_at(w % slots_).done.load(std::memory_order_seq_cst) != w + 1) return;
    }
  }

  unsigned slots_ = 0;
  std::size_t job_bytes_ = 0;
  mapped_bytes memory_;
  mapped_bytes state_;
  char* buffers_ = nullptr;
  slot* slots_at_ = nullptr;
  slot one_slot_{};
  byte_sink out_{};
  std::uint64_t jobs_ = 0;
  std::atomic<std::uint64_t> next_{0};
  // Jobs written out, which frees their buffers. 32 bits, more than any count of jobs
  // (below 2^31, of one value each; write_lines checks): the standard library waits on an
  // atomic of that size in the kernel by its own address, but on a wider one by a word that
  // it shares, and wakes every waiter there even for notify_one, which every write would do
  // where a slow pipe holds the ring full.
  std::atomic<std::uint32_t> written_{0};
  std::atomic<int> error_{0};
  std::atomic<bool> writing_{false};  // a worker is writing finished jobs out
};

}  // namespace

int write_lines(byte_sink out, const sequence& seq, worker_pool* pool, std::size_t job_values,
                char* buf, std::size_t cap, std::span<char> spare) {
  const auto n = static_cast<std::size_t>(seq.size());
  const std::size_t negatives = seq.negatives();
  // Room for a job's text, and a little for the line's end.
  constexpr std::size_t kSlack = 64;
  const std::size_t fits = (cap - kSlack) / max_value_chars;
  // Several workers: a ring of buffers and the matrices of line 2, when they can be had.
  unsigned workers = pool != nullptr ? pool->size() : 1;
  ordered_output output;
  mapped_bytes transfers_memory, starts_memory, edges_memory;
  std::size_t jobs = 0;
  if (workers > 1 && job_values != 0) {
    jobs = (n + job_values - 1) / job_values;
    // A job's buffer holds its widest text and what formatting touches past it, a third less
    // than max_value_chars a value: reading's text buffers hold 40 of them at 10^7 on 15
    // workers, and not 26.
    static_assert(kSlack >= 2 * max_value_chars);
    // The ring counts the jobs written in 32 bits; a count is below 2^31.
    if (jobs >= std::numeric_limits<std::uint32_t>::max() ||
        !output.prepare(workers, job_values * widest_value_chars + kSlack, spare) ||
        !transfers_memory.allocate(jobs * sizeof(transfer) + 1) ||
        !starts_memory.allocate(jobs * 2 * sizeof(std::int64_t) + 1) ||
        !edges_memory.allocate(jobs * 2 * sizeof(std::int32_t) + 1)) {
      workers = 1;
    }
  } else {
    workers = 1;
  }
  if (workers == 1) {
    // One worker: jobs in order through the caller's buffer, each going on from the last.
    pool = nullptr;
    job_values = job_values == 0 ? fits : std::min(job_values, fits);
    jobs = (n + job_values - 1) / job_values;
    output.prepare_one(buf, cap);
  }
  auto* const transfers = static_cast<transfer*>(transfers_memory.data());
  // Each job's first and last coordinate, for the gap between one job and the next.
  auto* const edges = static_cast<std::int32_t*>(edges_memory.data());
  const auto job_range = [&](std::size_t j) {
    return std::pair{j * job_values, std::min(n, (j + 1) * job_values)};
  };
  const auto between = [&](std::size_t from, std::size_t to, auto f) {
    seq.for_each_span_between(static_cast<std::int64_t>(from), static_cast<std::int64_t>(to),
                              negatives, f);
  };

  // Line 1: the coordinates. With several workers, each job also finds the matrix of line 2
  // (below) for the gaps among its own coordinates, as it formats them.
  int e = output.write_jobs(out, jobs, pool, [&](std::size_t j, char* p) {
    const auto [from, to] = job_range(j);
    if (workers == 1) {
      between(from, to,
              [&](std::span<const std::int32_t> span) { p = format_coordinates(span, p); });
      return p;
    }
    transfer_columns columns;
    bool at_first = true;
    between(from, to, [&](std::span<const std::int32_t> span) {
      p = format_coordinates(span, p);
      if (at_first) {
        edges[2 * j] = columns.last = span[0];
        span = span.subspan(1);
        at_first = false;
      }
      columns.push(span);
    });
    transfers[j] = columns.matrix();
    edges[2 * j + 1] = columns.last;
    return p;
  });
  if (e == 0) e = write_all(out, "\n", 1);
  if (e != 0) return e;

  // Line 2: b[0], the marker in b[1], then b[2] .. b[n], one a position from the second on;
  // each job goes on from the value before its first, and job 0 starts at the first value,
  // which has no gap before it.
  char head[32];
  char* head_end = format_u32(0, head);
  *head_end++ = ' ';
  if (n >= 1) {
    head_end = format_u32(static_cast<std::uint32_t>(single_marker), head_end);
    *head_end++ = ' ';
  }
  e = write_all(out, head, static_cast<std::size_t>(head_end - head));
  if (e != 0) return e;
  // Calls first(value) on the value before job j's first (its first, for job 0), then
  // each_total(span) on the spans of its values after that one.
  const auto walk_job = [&](std::size_t j, auto first, auto each_total) {
    const auto [from, to] = job_range(j);
    bool at_first = true;
    between(from == 0 ? 0 : from - 1, to, [&](std::span<const std::int32_t> span) {
      if (at_first) {
        first(span[0]);
        span = span.subspan(1);
        at_first = false;
      }
      each_total(span);
    });
  };
  const auto going_on = [](running_totals& totals) {
    return [&totals](std::int32_t x) { totals.resume(totals.total(), totals.previous_total(), x); };
  };
  // Each job's starting pair (b[i], b[i-1]); after the first value it is (never, 0).
  state cur = kNever, prev = 0;
  auto* const starts = static_cast<state*>(starts_memory.data());
  if (workers > 1) {
    // A run of gaps acts on the pair as a 2x2 matrix in the (min, +) semiring: each job's,
    // found by line 1's jobs from (0, never) and from (never, 0), combined in order, each
    // after the one gap from the job before.
    for (std::size_t j = 0; j < jobs; ++j) {
      starts[2 * j] = cur;
      starts[2 * j + 1] = prev;
      if (j > 0) {
        running_totals gap;
        gap.resume(cur, prev, edges[2 * j - 1]);
        gap.push(edges[2 * j]);
        cur = gap.total();
        prev = gap.previous_total();
      }
      const transfer& t = transfers[j];
      const state c = std::min({t.m[0] + cur, t.m[1] + prev, kNever});
      const state p = std::min({t.m[2] + cur, t.m[3] + prev, kNever});
      cur = c;
      prev = p;
    }
  }
  state carried_cur = kNever, carried_prev = 0;
  e = output.write_jobs(out, jobs, pool, [&](std::size_t j, char* p) {
    running_totals totals;
    // One worker takes the jobs in order, so each starts where the last one ended.
    totals.resume(workers > 1 ? starts[2 * j] : carried_cur,
                  workers > 1 ? starts[2 * j + 1] : carried_prev, 0);
    walk_job(j, going_on(totals),
             [&](std::span<const std::int32_t> span) { p = format_totals(totals, span, p); });
    if (workers == 1) {
      carried_cur = totals.total();
      carried_prev = totals.previous_total();
    }
    return p;
  });
  if (e != 0) return e;
  if (workers == 1) cur = carried_cur;

  // Line 3: b[n].
  char last[32];
  char* end = last;
  *end++ = '\n';
  const std::int64_t answer = n >= 2 ? cur : n == 1 ? single_marker : 0;
  end = format_u32(static_cast<std::uint32_t>(answer), end);
  *end++ = '\n';
  return write_all(out, last, static_cast<std::size_t>(end - last));
}

}  // namespace gapcover
