#include "run/plan.hpp"

#include <algorithm>

#include "sys/pool.hpp"

namespace gapcover {

namespace {

// Bytes of input a block holds: large enough that taking a block costs nothing next to
// parsing it (about 90,000 numbers), small enough that blocks spread over the threads.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
// Bytes of input a block holds when one worker reads for the store: reading a 110 MB file
// through 64 KiB took 11-14 ms here, through 256 KiB to 4 MiB 16-23 ms; the smaller block
// stays in the second-level cache.
constexpr std::size_t kStoreBlockBytes = std::size_t{1} << 16;
// Values an output job formats: about 400 KB of text.
constexpr std::size_t kJobValues = std::size_t{1} << 15;
// Threads pay from about this many coordinates, and this much input when its size is known
// (bench/run --threads, the plot of bench/run --plot).
constexpr std::int64_t kMinCount = std::int64_t{1} << 17;
constexpr std::uint64_t kMinBytes = std::uint64_t{2} << 20;
// One thread takes the bucketed run from here: up to 256 x 2^17 values the store's 256
// buckets each fit the scratch they are sorted in, beyond it they outgrow it, while the
// bucketed run's buckets stay that size. Measured whole process, -j 1, the store against
// the bucketed run (same binary but for this constant, 5-7 pairs, uniform): 4.3*10^6 0.78x,
// 10^7 0.76x, 3*10^7 0.92x (spread 0.71-1.20); the two meet about here.
constexpr std::int64_t kMinCountOneThread = std::int64_t{1} << 25;

}  // namespace

run_plan plan_run(std::int64_t n, const run_options& options) {
  run_plan p;
  // Waking the workers for fewer values than threads pay for costs more than it saves (a
  // hand-over early in the input leaves few).
  p.few_values = static_cast<std::size_t>(kMinCount);
  p.workers = options.pool != nullptr ? options.pool->size() : std::max(1u, options.threads);
  if (n <= 0 || options.threads == 0) {
    // Nothing to read, or the tests' reference: the store.
    p.bucketed = false;
  } else if (options.block_bytes != 0) {
    // Tests: every count takes the bucketed run, to put block edges everywhere.
    p.bucketed = true;
  } else {
    // The bucketed run's cost per coordinate stays flat where the store's would not; below
    // that the store costs fewer instructions on one thread, and threads do not pay.
    p.bucketed = options.threads == 1 ? n >= kMinCountOneThread
                                      : n >= kMinCount && (options.input_bytes == 0 ||
                                                           options.input_bytes >= kMinBytes);
  }
  p.block_bytes = options.block_bytes != 0 ? options.block_bytes
                  : p.bucketed             ? kBlockBytes
                                           : kStoreBlockBytes;
  if (!p.bucketed) p.workers = 1;
  if (options.input_bytes != 0 && options.pool == nullptr) {
    // No more workers than blocks.
    p.workers = static_cast<unsigned>(
        std::min<std::uint64_t>(p.workers, options.input_bytes / p.block_bytes + 1));
  }
  // Several workers' jobs are of a fixed size; one worker's as large as its buffer holds (0).
  p.job_values = options.job_values != 0       ? options.job_values
                 : p.bucketed && p.workers > 1 ? kJobValues
                                               : 0;
  return p;
}

run_plan plan_with_less_memory(const run_plan& p, std::int64_t n, const run_options& options) {
  run_options fewer = options;
  // One worker, as -j 1 plans it; then the store, as the tests' reference plans it.
  fewer.threads = p.bucketed && p.workers > 1 && options.pool == nullptr ? 1 : 0;
  return plan_run(n, fewer);
}

}  // namespace gapcover
