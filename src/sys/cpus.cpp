#include "sys/cpus.hpp"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "sys/files.hpp"
#include "sys/memory.hpp"

namespace gapcover {

namespace {

// Room for /proc/self/cgroup, which names one cgroup a hierarchy in a few hundred bytes.
constexpr std::size_t kCgroupListBytes = 16384;
// Room for a path; a longer cgroup path is not followed.
constexpr std::size_t kPathBytes = 4096;
// Room for one small file of the kernel's, such as cpu.max ("max 100000").
constexpr std::size_t kValueBytes = 256;

// The buffers of one look-up: kilobytes, so they live in a mapping, never on a stack that
// may be a few kilobytes deep.
struct cgroup_buffers {
  char list[kCgroupListBytes];
  char mount[kPathBytes];  // a hierarchy's mount point
  char dir[kPathBytes];    // a cgroup's directory in it
  char path[kPathBytes];   // a file in that directory
  char value[kValueBytes];
  char period[kValueBytes];
};

// Joins the pieces into buf as a path; false when it does not fit.
bool join(char (&buf)[kPathBytes], std::initializer_list<std::string_view> pieces) {
  std::size_t at = 0;
  for (const std::string_view p : pieces) {
    if (p.size() >= kPathBytes - at) return false;
    std::memcpy(buf + at, p.data(), p.size());
    at += p.size();
  }
  buf[at] = '\0';
  return true;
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

// The lesser of two quotas, 0 standing for none.
unsigned least(unsigned a, unsigned b) {
  return a == 0 ? b : b == 0 ? a : std::min(a, b);
}

// The quota of the cgroup in directory dir: v2's cpu.max, or v1's cfs quota and period.
unsigned quota_in(std::string_view dir, bool v2, cgroup_buffers& m) {
  if (v2) {
    if (!join(m.path, {dir, "/cpu.max"})) return 0;
    const std::string_view max = read_small_file(m.path, m.value, kValueBytes);
    const std::size_t space = max.find(' ');
    return space == std::string_view::npos
               ? 0
               : quota_cpus(max.substr(0, space), max.substr(space + 1));
  }
  if (!join(m.path, {dir, "/cpu.cfs_quota_us"})) return 0;
  const std::string_view quota = read_small_file(m.path, m.value, kValueBytes);
  if (!join(m.path, {dir, "/cpu.cfs_period_us"})) return 0;
  return quota_cpus(quota, read_small_file(m.path, m.period, kValueBytes));
}

// The least quota of the cgroup `group` (a path from the hierarchy's root) in the hierarchy
// mounted at mount, and of every cgroup above it up to the root. A directory that is not there
// is passed over: inside a container the hierarchy's root may be the process's own cgroup.
unsigned least_on_path(std::string_view mount, std::string_view group, bool v2, cgroup_buffers& m) {
  // The kernel's path; one that climbs out is not followed.
  if (group.find("..") != std::string_view::npos) return 0;
  while (!group.empty() && group.back() == '/') group.remove_suffix(1);
  unsigned n = 0;
  for (;;) {
    if (join(m.dir, {mount, group})) n = least(n, quota_in(m.dir, v2, m));
    if (group.empty()) return n;
    group = group.substr(0, group.rfind('/'));
  }
}

// Whether the comma-separated list of controllers names `cpu`.
bool names_cpu(std::string_view controllers) {
  while (!controllers.empty()) {
    const std::size_t comma = controllers.find(',');
    if (controllers.substr(0, comma) == "cpu") return true;
    if (comma == std::string_view::npos) break;
    controllers.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

namespace detail {

unsigned cgroup_cpus(std::string_view root) {
  mapped<cgroup_buffers> buffers;
  if (!buffers.allocate()) return 0;
  cgroup_buffers& m = *buffers;
  if (!join(m.path, {root, "/proc/self/cgroup"})) return 0;
  const std::string_view list = read_small_file(m.path, m.list, kCgroupListBytes);
  unsigned n = 0;
  // One line a hierarchy: "id:controllers:path"; cgroup v2's is "0::path".
  for (std::size_t at = 0; at < list.size();) {
    std::size_t end = list.find('\n', at);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view line = list.substr(at, end - at);
    at = end + 1;
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string_view group = line.substr(second + 1);
    if (line.substr(0, first) == "0" && controllers.empty()) {
      if (join(m.mount, {root, "/sys/fs/cgroup"})) {
        n = least(n, least_on_path(m.mount, group, true, m));
      }
    } else if (names_cpu(controllers)) {
      // v1's cpu hierarchy, mounted under either name.
      for (const std::string_view name : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
        if (!join(m.mount, {root, name}) || ::access(m.mount, F_OK) != 0) continue;
        n = least(n, least_on_path(m.mount, group, false, m));
        break;
      }
    }
  }
  return n;
}

}  // namespace detail

unsigned available_cpus() {
  unsigned n = 1;
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    n = static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  } else if (const long online = ::sysconf(_SC_NPROCESSORS_ONLN); online > 0) {
    n = static_cast<unsigned>(online);
  }
  if (const unsigned quota = detail::cgroup_cpus(""); quota > 0) n = std::min(n, quota);
  return n;
}

}  // namespace gapcover
