#include "sys/memory_budget.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <limits>
#include <string_view>

#include "sys/files.hpp"

namespace gapcover {

namespace {

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

// Bytes read of the small files here (/proc and /sys entries): a /proc/self/cgroup of v1 has
// a dozen short lines. On the stack, which may be small: no allocation that could fail.
constexpr std::size_t kFileBytes = 2048;
constexpr std::size_t kPathBytes = 1024;

// The number the limit file base + group + name starts with; kUnlimited for "max", an
// unreadable file or no number.
std::uint64_t limit_in(std::string_view base, std::string_view group, std::string_view name) {
  char path[kPathBytes];
  if (base.size() + group.size() + name.size() >= sizeof path) return kUnlimited;
  char* p = std::copy(base.begin(), base.end(), path);
  p = std::copy(group.begin(), group.end(), p);
  p = std::copy(name.begin(), name.end(), p);
  *p = '\0';
  char text[64];
  const std::size_t got = read_small_file(path, text, sizeof text).size();
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text, text + got, value);
  return ec == std::errc{} && end != text ? value : kUnlimited;
}

// The cgroup limit: the least over this process's group and the groups above it, up to the
// root of the hierarchy as mounted (a container sees its own group there).
std::uint64_t cgroup_limit() {
  std::uint64_t least = kUnlimited;
  char groups[kFileBytes];
  std::string_view rest = read_small_file("/proc/self/cgroup", groups, sizeof groups);
  while (!rest.empty()) {
    const std::size_t eol = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(std::min(eol + 1, rest.size()));
    // hierarchy-ID:controllers:path
    const std::size_t c1 = line.find(':');
    const std::size_t c2 = c1 == std::string_view::npos ? c1 : line.find(':', c1 + 1);
    if (c2 == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(c1 + 1, c2 - c1 - 1);
    std::string_view base, name;
    const auto has_memory = [&] {
      for (std::string_view list = controllers; !list.empty();) {
        const std::size_t comma = std::min(list.find(','), list.size());
        if (list.substr(0, comma) == "memory") return true;
        list.remove_prefix(std::min(comma + 1, list.size()));
      }
      return false;
    };
    if (line.substr(0, c1) == "0" && controllers.empty()) {
      base = "/sys/fs/cgroup";
      name = "/memory.max";
    } else if (has_memory()) {
      base = "/sys/fs/cgroup/memory";
      name = "/memory.limit_in_bytes";
    } else {
      continue;
    }
    for (std::string_view group = line.substr(c2 + 1);;) {
      if (group == "/") group = {};
      least = std::min(least, limit_in(base, group, name));
      if (group.empty()) break;
      const std::size_t slash = group.rfind('/');
      group = slash == std::string_view::npos ? std::string_view{} : group.substr(0, slash);
    }
  }
  return least;
}

// What a resource limit leaves beyond `used` bytes.
std::uint64_t left_under(int resource, std::uint64_t used) {
  rlimit lim{};
  if (::getrlimit(resource, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return kUnlimited;
  const auto cur = static_cast<std::uint64_t>(lim.rlim_cur);
  return cur > used ? cur - used : 0;
}

}  // namespace

std::uint64_t physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

std::uint64_t usable_memory() {
  std::uint64_t least = cgroup_limit();
  // /proc/self/statm: the address space mapped, what is resident, shared, text, 0, and the
  // data and stack, in pages.
  char statm[256];
  const std::size_t got = read_small_file("/proc/self/statm", statm, sizeof statm).size();
  std::uint64_t fields[7] = {};
  const char* p = statm;
  const char* const end = p + got;
  for (std::uint64_t& f : fields) {
    while (p < end && *p == ' ') ++p;
    p = std::from_chars(p, end, f).ptr;
  }
  const auto page = static_cast<std::uint64_t>(std::max(::sysconf(_SC_PAGESIZE), 1L));
  least = std::min(least, left_under(RLIMIT_AS, fields[0] * page));
  least = std::min(least, left_under(RLIMIT_DATA, fields[5] * page));
  if (const std::uint64_t physical = physical_memory(); physical != 0) {
    least = std::min(least, physical);
  }
  return least;
}

}  // namespace gapcover
