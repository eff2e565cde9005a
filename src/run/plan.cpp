#include "run/plan.hpp"

#include <algorithm>
#include <bit>

#include "input/parallel_input.hpp"
#include "sort/merge.hpp"
#include "sys/memory_budget.hpp"
#include "sys/pool.hpp"
#include "text/reader.hpp"

namespace gapcover {

namespace {

// Bytes of input a block holds: large enough that taking a block costs nothing next to
// parsing it (about 90,000 numbers), small enough that blocks spread over the threads.
constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
// Bytes of input a block holds when one worker reads for the store: as the reader's buffer.
constexpr std::size_t kStoreBlockBytes = text_buffer_bytes;
// Values an output job formats: about 400 KB of text.
constexpr std::size_t kJobValues = std::size_t{1} << 15;
// Threads pay from about this many coordinates, and this much input when its size is known
// (bench/run --threads, the plot of bench/run --plot).
constexpr std::int64_t kMinCount = std::int64_t{1} << 17;
constexpr std::uint64_t kMinBytes = std::uint64_t{2} << 20;
// Each worker costs time of its own that does not shrink with the input (its wakes at every
// stage and its fresh buffers, a few ms here) beside its share of the work, so the wall is
// least near sqrt(n * time a coordinate / time a worker) workers and flat around it, while
// every worker more adds CPU time. A run takes w workers from n >= w * w *
// kCountPerSquaredWorker, kMinWorkers at least: the knee of that curve, measured at 10^6 to
// 10^8.
constexpr std::int64_t kCountPerSquaredWorker = std::int64_t{1} << 17;
constexpr unsigned kMinWorkers = 4;
// Memory a run in memory takes: a little over 4 bytes a coordinate, about 4 MiB a worker
// (its buffers of input, sorting and output) and the fixed buffers and the program itself.
// Kept at the high end of what was measured: a run that passes its budget must not be
// planned in memory.
constexpr std::uint64_t kBytesPerCoordinateTenths = 46;
constexpr std::uint64_t kBytesPerWorker = std::uint64_t{4} << 20;
constexpr std::uint64_t kFixedBytes = std::uint64_t{16} << 20;
// What a store of sorted runs takes besides its values: its chunks' partly filled ends (2 MiB),
// the scratch it sorts buckets in (1 MiB), its input and output buffers and the reader's
// (under 2 MiB), and the program (under 4 MiB). A run holds at least kMinRunValues, however
// small the budget: below that the fixed cost is all there is.
constexpr std::uint64_t kSpillFixedBytes = std::uint64_t{8} << 20;
// The address space each worker of such a run maps, besides the values: text buffers of
// input (4 MiB from a pipe), its sort's scratch (1 MiB), a buffer for writing runs (1 MiB),
// its ring of output buffers (1.6 MiB), its stack and its ranges of the merge.
constexpr std::uint64_t kSpillBytesPerWorker = std::uint64_t{8} << 20;
constexpr std::size_t kMinRunValues = std::size_t{1} << 18;
// Without -S the budget is this share of what the system lets the process have (a cgroup's
// limit, RLIMIT_AS and RLIMIT_DATA past what is mapped, physical memory): the rest is for
// the address space that buffers reserve and do not touch, and, under a cgroup, the page
// cache of the temporary files, which the cgroup counts too.
constexpr std::uint64_t kShareNumerator = 3, kShareDenominator = 4;
// Sorted runs are merged a range of about kRangeValues at a time: large enough that finding
// a range's edges in each run (one read of kSampleStride values each) costs little against
// reading it, small enough that an output job (kJobValues) spans several, so that the jobs
// that share a range, which wait for the one that reads it, are few. Every kSampleStride-th
// value of a run is kept in memory to find them: 0.8 % of it.
constexpr std::size_t kRangeValues = std::size_t{1} << 14;
constexpr std::size_t kSampleStride = 512;
// A range reads this much of each run at least, where the merge's holders have room for it: a
// piece the disk reads at its pace (64 KiB), and far more than the stride each range's edges
// are found in. The holders take the memory the store's values took, free once the last run
// is out, and kMergeValuesPerWorker of each worker's buffers of reading (kSpillBytesPerWorker
// counts them): two values a holder's value (its own and its sort's scratch). Every range
// read costs a read of each run, so ranges are as large as that allows, up to
// kRangesAtLeast of all the values: values spread over the keys then span at most 24 bits of
// them in a range, which two radix passes sort, where a larger range would take three.
constexpr std::size_t kRangeValuesPerRun = std::size_t{1} << 14;
constexpr std::size_t kMergeValuesPerWorker = std::size_t{1} << 18;
constexpr std::size_t kRangesAtLeast = 256;
// A range's piece of a run holds about this many strides where the samples allow: its ends
// are found by reading a stride each, an eighth of it. The samples of all the values take
// at most kSamplesBytes, and a stride is at least kLeastSampleStride values (256 bytes).
constexpr std::size_t kSamplesPerPiece = 8;
constexpr std::uint64_t kSamplesBytes = std::uint64_t{2} << 20;
constexpr std::size_t kLeastSampleStride = 64;
// The least a run that writes sorted runs keeps resident on one worker (its reader's and
// output's buffers, a chunk of values, the sort's scratch, the program), and what each further
// worker adds (its text buffers and scratches): a budget of -S below what the workers take
// runs on fewer of them, so that the least budget is what the run really takes at every
// thread count.
constexpr std::uint64_t kSpillLeastBytes = std::uint64_t{7} << 20;
constexpr std::uint64_t kSpillBytesPerThread = std::uint64_t{3} << 20;
// However small -S is, a run may take this much: the buffers of four workers, whose rounds
// keep a small budget's wall within a small multiple of the run in memory, where one
// worker's cannot.
constexpr std::uint64_t kLeastBudget = std::uint64_t{16} << 20;
// Rounds of a few hundred thousand values are read in blocks of about this share of a
// worker's share of a round (a uniform coordinate and its blank are about
// kTextBytesPerValue bytes): the blocks read past a round's end are read again by the next,
// and a worker's 1 MiB blocks run far past a small round's end.
constexpr std::size_t kTextBytesPerValue = 11;
constexpr std::size_t kBlocksPerWorkerInRound = 8;

// The share of what the system lets this process have, for n coordinates; 0 for no limit.
// Read at every count: under a small limit, the workers' buffers alone may pass it.
std::uint64_t system_budget(std::int64_t n) {
  if (n <= 0) return 0;
  const std::uint64_t usable = usable_memory();
  if (usable == std::numeric_limits<std::uint64_t>::max()) return 0;
  return usable / kShareDenominator * kShareNumerator;
}

// The workers that pay for n coordinates, `most` at the most (1 to 1024): the largest w with
// w * w * kCountPerSquaredWorker <= n, and kMinWorkers at least.
unsigned workers_that_pay(std::int64_t n, unsigned most) {
  unsigned w = std::min(most, kMinWorkers);
  while (w < most && std::int64_t{w + 1} * (w + 1) * kCountPerSquaredWorker <= n) ++w;
  return w;
}

// For a run whose coordinates pass its budget in memory: the workers the budget holds the
// buffers of (threaded false once one is left, but for the tests' pool) and the values of a
// sorted run; `system` is the system's share (0 for no limit), which bounds p.budget when
// system_bound.
void plan_spilling(run_plan& p, bool& threaded, std::uint64_t system, bool system_bound,
                   const run_tuning& tuning) {
  // -S is the coordinates' share, as sort(1)'s is its buffer's, past the buffers of the
  // workers it holds. A budget from the system's limits holds the workers' buffers too, and
  // the address space of the values parsed past a round's end: fewer workers, while those
  // would take more than half.
  std::uint64_t room = p.budget;
  const auto taken_by = [&](unsigned w) {
    const std::uint64_t scratch = threaded ? parallel_reader::scratch_bytes(kBlockBytes) : 0;
    return std::uint64_t{w} * (kSpillBytesPerWorker + scratch);
  };
  if (!system_bound) {
    // -S: no more workers than its budget, or the least, holds the buffers of; and, as
    // below, no more than the system's share holds, which may be less than those take.
    const std::uint64_t holds = std::max(p.budget, kLeastBudget);
    while (p.workers > 1 &&
           kSpillLeastBytes + std::uint64_t{p.workers - 1} * kSpillBytesPerThread > holds) {
      --p.workers;
    }
    while (system != 0 && p.workers > 1 && taken_by(p.workers) > system / 2) p.workers /= 2;
    if (p.workers == 1 && tuning.pool == nullptr) threaded = false;
  } else {
    while (p.workers > 1 && taken_by(p.workers) > p.budget / 2) p.workers /= 2;
    // One worker left: it reads as -j 1 does, in small blocks, without the threads' scratch.
    if (p.workers == 1 && tuning.pool == nullptr) threaded = false;
    room = p.budget > taken_by(p.workers) ? p.budget - taken_by(p.workers) : 0;
  }
  room = room > kSpillFixedBytes ? room - kSpillFixedBytes : 0;
  p.run_values = static_cast<std::size_t>(
      std::max<std::uint64_t>(room / kBytesPerCoordinateTenths * 10, kMinRunValues));
}

// The merge of p's sorted runs, if any, for n coordinates: its workers, the size of a range
// and the stride of the samples that find a range's pieces.
void plan_merging(run_plan& p, std::int64_t n, const run_tuning& tuning) {
  // Sorted runs are merged, and the output written, on all the workers, whoever read them.
  const bool spills = p.run_values != std::numeric_limits<std::size_t>::max();
  p.merge_workers = spills ? p.workers : 1;
  const std::size_t runs = spills ? static_cast<std::size_t>(n) / p.run_values + 1 : 1;
  const std::size_t holders_hold =
      spills ? (p.run_values + std::size_t{p.merge_workers} * kMergeValuesPerWorker) /
                   (2 * merged_runs::holders_for(p.merge_workers))
             : kRangeValues;
  // Ranges read as much of each run as the holders hold, up to kRangeValuesPerRun, and no
  // more than a kRangesAtLeast-th of the values.
  const std::size_t most =
      std::max(kRangeValues, std::min(holders_hold, static_cast<std::size_t>(n) / kRangesAtLeast));
  p.range_values = tuning.range_values != 0
                       ? tuning.range_values
                       : std::clamp(runs * kRangeValuesPerRun, kRangeValues, most);
  // A stride of a few samples a range at least, for tests' small ranges.
  p.sample_stride = std::clamp<std::size_t>(p.range_values / 4, 1, kSampleStride);
  if (spills && tuning.range_values == 0) {
    // Finding a range's ends reads a stride of each run: with many runs a range's piece of
    // each is short, and strides that long would be read about as much as the pieces.
    // Shorter strides keep more samples, never more than kSamplesBytes of them.
    const std::size_t piece = p.range_values / runs;
    const auto least = static_cast<std::size_t>(
        std::bit_ceil(static_cast<std::uint64_t>(n) * sizeof(std::int32_t) / kSamplesBytes + 1));
    p.sample_stride =
        std::clamp(std::max(piece / kSamplesPerPiece, least), kLeastSampleStride, kSampleStride);
  }
}

}  // namespace

run_plan plan_run(std::int64_t n, std::uint64_t input_bytes, const run_options& options,
                  const run_tuning& tuning) {
  run_plan p;
  // Waking the workers for fewer values than threads pay for costs more than it saves (a
  // hand-over early in the input leaves few).
  p.few_values = static_cast<std::size_t>(kMinCount);
  // Threads take the input, in large blocks; else one worker in small ones.
  bool threaded = false;
  if (n <= 0 || tuning.one_thread_reference) {
    // Nothing to read, or the tests' reference: one worker.
    threaded = false;
  } else if (tuning.block_bytes != 0) {
    // Tests: every count takes the pool's workers, to put block edges everywhere.
    threaded = true;
  } else {
    // Threads take the input where they pay.
    threaded =
        options.threads > 1 && n >= kMinCount && (input_bytes == 0 || input_bytes >= kMinBytes);
  }
  p.workers = tuning.pool != nullptr ? tuning.pool->size()
                                     : workers_that_pay(n, std::max(1u, options.threads));
  // Coordinates that would pass the budget in memory are kept a run of what it holds at a
  // time, by one worker's store or in the rounds of several, and each is written out sorted.
  // -S, and the system's share where that is less: a run that takes more than the system
  // gives is killed by it, or fails, whatever -S said.
  const std::uint64_t system = system_budget(n);
  const std::uint64_t asked =
      options.memory_budget == 0 ? 0 : std::max(options.memory_budget, kLeastBudget);
  const bool system_bound = system != 0 && (asked == 0 || system < asked);
  p.budget = system_bound ? system : options.memory_budget;
  p.temp_dir = options.temp_dir;
  p.cancel = options.cancel;
  const auto needed =
      static_cast<std::uint64_t>(std::max<std::int64_t>(n, 0)) / 10 * kBytesPerCoordinateTenths +
      kFixedBytes + std::uint64_t{threaded ? p.workers : 1} * kBytesPerWorker;
  if (tuning.run_values != 0) {
    p.run_values = tuning.run_values;
  } else if (n > 0 && p.budget != 0 && needed > p.budget) {
    plan_spilling(p, threaded, system, system_bound, tuning);
  }
  p.block_bytes = tuning.block_bytes != 0 ? tuning.block_bytes
                  : threaded              ? kBlockBytes
                                          : kStoreBlockBytes;
  if (threaded && tuning.block_bytes == 0 && p.run_values < static_cast<std::size_t>(n)) {
    // Several workers read in rounds: blocks of a share of each one's share of a round.
    p.block_bytes = std::clamp(
        p.run_values * kTextBytesPerValue / (std::size_t{p.workers} * kBlocksPerWorkerInRound),
        kStoreBlockBytes, kBlockBytes);
  }
  plan_merging(p, n, tuning);
  if (!threaded) p.workers = 1;
  p.least = !threaded;
  if (input_bytes != 0 && tuning.pool == nullptr) {
    // No more workers than blocks.
    p.workers =
        static_cast<unsigned>(std::min<std::uint64_t>(p.workers, input_bytes / p.block_bytes + 1));
  }
  p.on_given_pool = tuning.pool != nullptr && p.workers > 1;
  p.starts_workers = tuning.pool == nullptr && p.workers > 1;
  p.starts_merge_workers = p.merge_workers > 1;
  // Several workers' jobs start from combined totals and are of a fixed size; one worker's
  // carry them on and are as large as its buffer holds (0).
  const bool several = p.workers > 1 || p.merge_workers > 1;
  p.starts = tuning.starts == tuning_starts::plan
                 ? several ? totals_starts::combined : totals_starts::carried
             : tuning.starts == tuning_starts::carried ? totals_starts::carried
                                                       : totals_starts::combined;
  p.job_values = tuning.job_values != 0                ? tuning.job_values
                 : p.starts == totals_starts::combined ? kJobValues
                                                       : 0;
  return p;
}

run_plan plan_with_less_memory(const run_plan& p, std::int64_t n, std::uint64_t input_bytes,
                               const run_options& options, const run_tuning& tuning) {
  // One worker, as -j 1 plans it (for the tests' pool, as their reference does).
  run_options fewer = options;
  run_tuning reference = tuning;
  if (!p.least && tuning.pool == nullptr) {
    fewer.threads = 1;
  } else {
    reference.one_thread_reference = true;
  }
  return plan_run(n, input_bytes, fewer, reference);
}

}  // namespace gapcover
