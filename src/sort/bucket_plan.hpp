// Which bucket of a bucket sort each value belongs to: bounds chosen from a sample, and the
// tables that find a value's bucket with one lookup most of the time.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sort/sort.hpp"
#include "sys/memory.hpp"

namespace gapcover {

class bucket_plan {
 public:
  // Buckets for `count` values: about kBucketValues each (512 KiB, sorted in the cache), at
  // least kMinBuckets, a power of two, and at most kMaxBuckets.
  static std::size_t buckets_for(std::size_t count) {
    return std::clamp<std::size_t>(std::bit_ceil((count + kBucketValues - 1) / kBucketValues),
                                   kMinBuckets, kMaxBuckets);
  }
  // Sampled values that choose the bounds of `buckets` buckets.
  static std::size_t samples_for(std::size_t buckets) { return kSamplesPerBucket * buckets; }

  // Chooses the bounds of `buckets` buckets (buckets_for() of some count) as the quantiles of
  // sample, which it sorts in place through room (as large as sample) and work. False when
  // the memory for the tables cannot be had.
  bool choose(std::span<std::int32_t> sample, std::span<std::int32_t> room, sort_workspace& work,
              std::size_t buckets);

  std::size_t buckets() const { return buckets_; }
  // Bucket ids run from 0 to ids() - 1; see bucket_of().
  std::size_t ids() const { return 2 * buckets_; }

  // The bucket of x, 0 .. ids() - 1: 2b + 1 for values between bounds b - 1 and b, 2b for
  // values equal to bound b - 1; so buckets in order hold the values in order, and a bucket
  // of even id holds one value only. b is the number of bounds up to x: a table over the top
  // 16 bits of x's radix key gives the bounds that values with those bits can lie between,
  // most often none.
  std::size_t bucket_of(std::int32_t x) const {
    const std::uint32_t key = radix_key(x);
    prefix_range r = prefixes_[key >> 16];
    if (r.hi - r.lo > kDenseBounds) {
      // Many bounds under one prefix (values crowded in a narrow range): a second table over
      // the next 16 bits, where there is one.
      if (const std::int32_t d = dense_of_[key >> 16]; d >= 0) {
        r = dense_[(static_cast<std::size_t>(d) << 16) | (key & 0xffffu)];
      }
    }
    // No bound between the values with this prefix, and none equal to one of them.
    if (r.lo == r.hi) return 2 * std::size_t{r.lo} + 1;
    const auto b =
        static_cast<std::size_t>(std::upper_bound(bounds_ + r.lo, bounds_ + r.hi, x) - bounds_);
    return 2 * b + 1 - (b > 0 && x == bounds_[b - 1]);
  }

  // The radix keys that bucket `id` (odd) holds: strictly between the bounds either side.
  key_range keys_of(std::size_t id) const {
    const std::size_t b = id / 2;
    key_range keys;
    if (b > 0) keys.low = radix_key(bounds_[b - 1]) + 1;
    if (b + 1 < buckets_) keys.high = radix_key(bounds_[b]) - 1;
    return keys;
  }

 private:
  static constexpr std::size_t kBucketValues = std::size_t{1} << 17;
  static constexpr std::size_t kMinBuckets = 512;
  static constexpr std::size_t kMaxBuckets = std::size_t{1} << 14;  // ids fit in 16 bits
  static constexpr std::size_t kSamplesPerBucket = 32;
  static constexpr std::size_t kPrefixes = std::size_t{1} << 16;
  // A prefix with more bounds than this gets a second table, up to kMaxDense of them
  // (256 KiB each): searching a few bounds costs little, searching hundreds does not.
  static constexpr int kDenseBounds = 4;
  static constexpr std::size_t kMaxDense = 64;

  // For the values whose radix key has given top 16 bits, the bounds [lo, hi) that they may
  // lie between: the number of bounds up to such a value is from lo to hi. lo == hi only when
  // no such value can equal a bound either.
  struct prefix_range {
    std::uint16_t lo, hi;
  };

  std::size_t buckets_ = 0;  // bounds + 1
  mapped_bytes bounds_mem_;  // the bounds ascending
  const std::int32_t* bounds_ = nullptr;
  mapped_bytes prefixes_mem_;
  const prefix_range* prefixes_ = nullptr;
  mapped_bytes dense_of_mem_;  // for each prefix, its second table, or -1
  const std::int32_t* dense_of_ = nullptr;
  mapped_bytes dense_mem_;  // the second tables, kPrefixes entries each
  const prefix_range* dense_ = nullptr;
};

}  // namespace gapcover
