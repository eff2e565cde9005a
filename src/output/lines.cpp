#include "output/lines.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

#include "output/line_format.hpp"
#include "sys/memory.hpp"
#include "totals/running_totals.hpp"
#include "totals/transfer.hpp"

namespace gapcover {

namespace {

using state = std::int64_t;
constexpr state kNever = running_totals::kUnreachable;

// Ring buffers that jobs are formatted into and written out of, in job order.
class ordered_output {
 public:
  // Buffers: a few a worker, so that a slow job does not hold up the others.
  static constexpr unsigned kBuffersPerWorker = 4;
  // Fewest a worker in spare memory.
  static constexpr unsigned kMinBuffersPerWorker = 1;

  // Jobs of job_bytes each at most.
  explicit ordered_output(std::size_t job_bytes) : job_bytes_(job_bytes) {}

  // The ring, for several workers: as many buffers as `spare` holds, up to a few a worker,
  // when it holds one a worker at least, else in memory of their own; false when they cannot
  // be had. Spare pages are in memory already, where fresh ones would be first touched by
  // every worker at once.
  bool make_ring(unsigned workers, std::span<char> spare) {
    const std::size_t job_bytes = job_bytes_;
    const std::size_t fit = spare.size() / job_bytes;
    const bool spare_holds = fit >= std::size_t{kMinBuffersPerWorker} * workers;
    ring_size_ = spare_holds ? static_cast<unsigned>(std::min<std::size_t>(
                                   fit, std::size_t{kBuffersPerWorker} * workers))
                             : kBuffersPerWorker * workers;
    if ((!spare_holds && !memory_.allocate(std::size_t{ring_size_} * job_bytes, true)) ||
        !states_memory_.allocate(std::size_t{ring_size_} * sizeof(buffer_state))) {
      return false;
    }
    buffers_ = spare_holds ? spare.data() : static_cast<char*>(memory_.data());
    states_ = static_cast<buffer_state*>(states_memory_.data());
    return true;
  }
  // Runs jobs [0, jobs) and writes them in order through out: format(job, buffer) fills a
  // buffer of job_bytes and returns its end. Without a ring the caller formats each job in
  // the writer's own buffer (job_bytes at most its size), in order; else the workers of pool
  // (the caller alone when null) format them into the ring side by side. Returns 0, or the errno of
  // the first failed write.
  template <class F>
  int write_jobs(writer& out, std::size_t jobs, worker_pool* pool, F format) {
    if (ring_size_ == 0) {
      for (std::size_t j = 0; j < jobs && out.ok(); ++j) {
        out.commit(format(j, out.reserve(job_bytes_)));
      }
      return out.error();
    }
    out_ = &out;
    jobs_ = jobs;
    next_.store(0);
    written_.store(0);
    error_.store(0);
    for (unsigned i = 0; i < ring_size_; ++i) state_of(i).done.store(0);
    auto work = [&](unsigned) {
      for (;;) {
        // The next job is taken only once its buffer is free, when the job ring_size_ before it
        // has been written: a worker that took it first and then slept until then would hold
        // up every job after it, and at 10^7 on 15 workers the waits for the ring, most of
        // them of milliseconds, added up to more than the work.
        std::uint64_t j = next_.load(std::memory_order_relaxed);
        for (;;) {
          if (j >= jobs_) return;
          const std::uint32_t w = written_.load(std::memory_order_acquire);
          if (j >= std::uint64_t{w} + ring_size_) {
            // When the oldest job is done, the ring waits for the writing itself, as for a
            // pipe that takes the text slowly: a write's time to sleep through, not to poll.
            if (state_of(w % ring_size_).done.load(std::memory_order_acquire) == w + 1) {
              sleep_while_equal(written_, w);
            } else {
              wait_while_equal(written_, w);
            }
            j = next_.load(std::memory_order_relaxed);
          } else if (next_.compare_exchange_weak(j, j + 1, std::memory_order_relaxed)) {
            break;
          }
        }
        buffer_state& s = state_of(j % ring_size_);
        char* const buf = buffer(j % ring_size_);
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
  struct buffer_state {
    std::atomic<std::uint64_t> done;  // one more than the job whose text it holds
    std::size_t size;
  };
  buffer_state& state_of(std::uint64_t i) const { return states_[i]; }
  char* buffer(std::uint64_t i) const { return buffers_ + i * job_bytes_; }

  // Writes the finished jobs that are next in order, unless another worker is at it; that one
  // looks again after it lets go, so no finished job is left unwritten.
  void drain() {
    for (;;) {
      if (writing_.exchange(true, std::memory_order_seq_cst)) return;
      std::uint64_t w = written_.load(std::memory_order_relaxed);
      while (w < jobs_ && state_of(w % ring_size_).done.load(std::memory_order_acquire) == w + 1) {
        const buffer_state& s = state_of(w % ring_size_);
        if (error_.load(std::memory_order_relaxed) == 0 &&
            !out_->write(buffer(w % ring_size_), s.size)) {
          error_.store(out_->error(), std::memory_order_relaxed);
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
      // Let go by an exchange, not a store: a store followed by a load of another place may
      // pass it (a store buffer's reordering), which an emulator of a weaker machine on this
      // one lets through even for a sequentially consistent pair, and then the job finished
      // meanwhile would be left unwritten with every worker waiting for it.
      writing_.exchange(false, std::memory_order_seq_cst);
      if (w >= jobs_ || state_of(w % ring_size_).done.load(std::memory_order_seq_cst) != w + 1)
        return;
    }
  }

  unsigned ring_size_ = 0;
  const std::size_t job_bytes_;
  mapped_bytes memory_;
  mapped_bytes states_memory_;
  char* buffers_ = nullptr;
  buffer_state* states_ = nullptr;
  writer* out_ = nullptr;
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

// Line 2's jobs each start from the pair (b[i], b[i-1]) just before their first position.
// One worker carries it from job to job, taking them in order.
class carried_starts {
 public:
  struct job_gaps {
    void see(std::span<const std::int32_t>) {}
  };
  job_gaps line1_job(std::size_t) { return {}; }
  void line1_done(std::size_t, const job_gaps&) {}
  void combine() {}
  std::pair<state, state> start(std::size_t) const { return {cur_, prev_}; }
  void line2_done(std::size_t, const running_totals& totals) {
    cur_ = totals.total();
    prev_ = totals.previous_total();
  }
  state last_total() const { return cur_; }

 private:
  state cur_ = kNever, prev_ = 0;  // after the first value it is (never, 0)
};

// Several workers take the jobs as they come: a job's gaps act on the pair as a 2x2 matrix
// in the (min, +) semiring, which each job of line 1 finds for its own gaps as it formats
// them (from (0, never) and from (never, 0)); the matrices, combined in order, each after the
// one gap from the job before, give every job of line 2 its true start. On one worker the
// matrices cost more than carrying the pair (bench/RESULTS.md).
class combined_starts {
 public:
  // Room for `jobs` jobs' gaps and starts. False when it cannot be had.
  bool prepare(std::size_t jobs) {
    jobs_ = jobs;
    return gaps_.allocate(jobs * sizeof(stretch_gaps) + 1) &&
           starts_.allocate(jobs * 2 * sizeof(state) + 1);
  }
  using job_gaps = stretch_walk;
  job_gaps line1_job(std::size_t) { return job_gaps(chosen_kernels().walk_gaps); }
  void line1_done(std::size_t j, const job_gaps& g) { gaps()[j] = g.gaps(); }
  void combine() { last_ = combine_stretches(gaps(), jobs_, starts()); }
  std::pair<state, state> start(std::size_t j) const {
    return {starts()[2 * j], starts()[2 * j + 1]};
  }
  void line2_done(std::size_t, const running_totals&) {}
  state last_total() const { return last_; }

 private:
  stretch_gaps* gaps() const { return static_cast<stretch_gaps*>(gaps_.data()); }
  state* starts() const { return static_cast<state*>(starts_.data()); }

  std::size_t jobs_ = 0;
  mapped_bytes gaps_, starts_;
  state last_ = kNever;
};

// The three lines, in `jobs` jobs of job_values positions, on pool (one worker when null),
// each job's line 2 started as `starts` says.
template <class Starts>
int write_lines_with(writer& w, const sequence& seq, ordered_output& output, worker_pool* pool,
                     std::size_t jobs, std::size_t job_values, Starts& starts) {
  const auto n = static_cast<std::size_t>(seq.size());
  const std::size_t negatives = seq.negatives();
  const auto job_range = [&](std::size_t j) {
    return std::pair{j * job_values, std::min(n, (j + 1) * job_values)};
  };
  const auto between = [&](std::size_t from, std::size_t to, auto f) {
    seq.for_each_span_between(static_cast<std::int64_t>(from), static_cast<std::int64_t>(to),
                              negatives, f);
  };

  // Line 1: the coordinates, and what line 2 needs of each job's gaps.
  int e = output.write_jobs(w, jobs, pool, [&](std::size_t j, char* p) {
    const auto [from, to] = job_range(j);
    auto gaps = starts.line1_job(j);
    between(from, to, [&](std::span<const std::int32_t> span) {
      p = format_coordinates(span, p);
      gaps.see(span);
    });
    starts.line1_done(j, gaps);
    return p;
  });
  if (e != 0) return e;

  // Line 2: b[0], the marker in b[1], then b[2] .. b[n], one a position from the second on;
  // each job goes on from the value before its first, and job 0 starts at the first value,
  // which has no gap before it.
  char* p = w.reserve(2 + 2 * max_value_chars);
  *p++ = '\n';
  p = format_u32(0, p);
  *p++ = ' ';
  if (n >= 1) {
    p = format_u32(static_cast<std::uint32_t>(single_marker), p);
    *p++ = ' ';
  }
  w.commit(p);
  starts.combine();
  e = output.write_jobs(w, jobs, pool, [&](std::size_t j, char* q) {
    const auto [from, to] = job_range(j);
    running_totals totals;
    const auto [cur, prev] = starts.start(j);
    totals.resume(cur, prev, 0);
    // The value before the job's first (its first, for job 0) only moves the totals on.
    bool at_first = true;
    between(from == 0 ? 0 : from - 1, to, [&](std::span<const std::int32_t> span) {
      if (at_first) {
        totals.resume(totals.total(), totals.previous_total(), span[0]);
        span = span.subspan(1);
        at_first = false;
      }
      q = format_totals(totals, span, q);
    });
    starts.line2_done(j, totals);
    return q;
  });
  if (e != 0) return e;

  // Line 3: b[n].
  p = w.reserve(2 + max_value_chars);
  *p++ = '\n';
  const std::int64_t answer = n >= 2 ? starts.last_total() : n == 1 ? single_marker : 0;
  p = format_u32(static_cast<std::uint32_t>(answer), p);
  *p++ = '\n';
  w.commit(p);
  w.flush();
  return w.error();
}

}  // namespace

int write_lines(writer& w, const sequence& seq, worker_pool* pool, totals_starts starts,
                std::size_t job_values, std::span<char> spare) {
  const auto n = static_cast<std::size_t>(seq.size());
  // Room for a job's text, and a little for the line's end.
  constexpr std::size_t kSlack = 64;
  static_assert(kSlack >= 2 * max_value_chars);
  if (starts == totals_starts::combined) {
    // Side by side: a ring of buffers and the matrices of line 2, when they can be had. A
    // job's buffer holds its widest text and what formatting touches past it, a third less
    // than max_value_chars a value: reading's text buffers hold 40 of them at 10^7 on 15
    // workers, and not 26. The ring counts the jobs written in 32 bits; a count is below
    // 2^31.
    const std::size_t jobs = (n + job_values - 1) / job_values;
    ordered_output output(job_values * widest_value_chars + kSlack);
    combined_starts combined;
    if (jobs < std::numeric_limits<std::uint32_t>::max() &&
        output.make_ring(workers_of(pool), spare) && combined.prepare(jobs)) {
      return write_lines_with(w, seq, output, pool, jobs, job_values, combined);
    }
  }
  // Carried: jobs in order through the writer's buffer, each going on from the last.
  const std::size_t fits = (w.capacity() - kSlack) / max_value_chars;
  job_values = job_values == 0 ? fits : std::min(job_values, fits);
  const std::size_t jobs = (n + job_values - 1) / job_values;
  ordered_output output(job_values * max_value_chars + kSlack);
  carried_starts carried;
  return write_lines_with(w, seq, output, nullptr, jobs, job_values, carried);
}

}  // namespace gapcover
