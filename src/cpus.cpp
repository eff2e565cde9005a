#include "cpus.hpp"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace gapcover {

namespace {

// Room for a small file of the kernel's, such as /proc/self/cgroup or cpu.max.
constexpr std::size_t kSmallFileBytes = 4096;

// Reads the start of the file at path into buf; returns what was read, empty on failure.
std::string_view read_small_file(const char* path, char (&buf)[kSmallFileBytes]) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::size_t got = 0;
  while (got < sizeof buf) {
    const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  return {buf, got};
}

// Parses a whole decimal number at the start of s; false when there is none.
bool leading_number(std::string_view s, std::int64_t& v) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end != s.data();
}

// The quota quota/period rounded up, when both parse and the quota is positive; else 0.
unsigned quota_cpus(std::string_view quota, std::string_view period) {
  std::int64_t q = 0, p = 0;
  if (!leading_number(quota, q) || !leading_number(period, p) || q <= 0 || p <= 0) return 0;
  return static_cast<unsigned>(std::min<std::int64_t>((q + p - 1) / p, 1 << 20));
}

// The CPU quota of this process's cgroup, or 0 when there is none or it cannot be read.
unsigned cgroup_cpus() {
  char buf[kSmallFileBytes];
  char path[kSmallFileBytes + 64];
  // cgroup v2: the line "0::/some/path"; the limit is in that cgroup's cpu.max ("max 100000"
  // or "quota period"). The path is the kernel's; one that climbs out is not followed.
  const std::string_view self = read_small_file("/proc/self/cgroup", buf);
  const std::size_t at = self.find("0::/");
  if (at != std::string_view::npos && (at == 0 || self[at - 1] == '\n')) {
    std::string_view group = self.substr(at + 3);
    group = group.substr(0, group.find('\n'));
    if (group.find("..") == std::string_view::npos && group.size() < kSmallFileBytes) {
      std::memcpy(path, "/sys/fs/cgroup", 14);
      std::memcpy(path + 14, group.data(), group.size());
      std::memcpy(path + 14 + group.size(), "/cpu.max", 9);
      char limit[kSmallFileBytes];
      const std::string_view max = read_small_file(path, limit);
      const std::size_t space = max.find(' ');
      if (space != std::string_view::npos) {
        if (const unsigned n = quota_cpus(max.substr(0, space), max.substr(space + 1)); n > 0) {
          return n;
        }
      }
    }
  }
  // cgroup v1.
  char quota[kSmallFileBytes], period[kSmallFileBytes];
  return quota_cpus(read_small_file("/sys/fs/cgroup/cpu/cpu.cfs_quota_us", quota),
                    read_small_file("/sys/fs/cgroup/cpu/cpu.cfs_period_us", period));
}

}  // namespace

unsigned available_cpus() {
  unsigned n = 1;
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    n = static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  } else if (const long online = ::sysconf(_SC_NPROCESSORS_ONLN); online > 0) {
    n = static_cast<unsigned>(online);
  }
  if (const unsigned quota = cgroup_cpus(); quota > 0) n = std::min(n, quota);
  return n;
}

}  // namespace gapcover
