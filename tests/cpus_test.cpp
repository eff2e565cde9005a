// The default thread count's cgroup quota, read from fixture directories laid out as the
// kernel lays out /proc/self/cgroup and /sys/fs/cgroup.
#include "sys/cpus.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace gapcover {
namespace {

namespace fs = std::filesystem;

// One fixture: the text of the process's cgroup file, the limit files to lay out, and the CPU
// count they must give.
struct quota_row {
  const char* name;
  std::string self_cgroup;                                 // /proc/self/cgroup
  std::vector<std::pair<std::string, std::string>> files;  // under sys/fs/cgroup: path, text
  // Quota divided by period, rounded up to whole CPUs: 150000 over 100000 gives 2. Zero stands for
  // no limit found.
  unsigned cpus;
};

// Each row gets its own directory tree, whose root is handed to cgroup_cpus() in place of the real
// one. Where several levels set a limit the smallest wins: 4, 1 and 8 CPUs along /a/b/c give 1.
TEST(Cpus, TakesTheLeastQuotaOnTheCgroupsPath) {
  const std::vector<quota_row> rows = {
      {"none", "0::/user.slice/session\n", {}, 0},
      {"v2 leaf", "0::/a/b\n", {{"a/b/cpu.max", "200000 100000\n"}}, 2},
      {"v2 rounded up", "0::/a\n", {{"a/cpu.max", "150000 100000\n"}}, 2},
      {"v2 parent only",
       "0::/a/b\n",
       {{"a/cpu.max", "300000 100000\n"}, {"a/b/cpu.max", "max 100000\n"}},
       3},
      {"v2 least of parent and leaf",
       "0::/a/b/c\n",
       {{"a/cpu.max", "400000 100000\n"},
        {"a/b/cpu.max", "100000 100000\n"},
        {"a/b/c/cpu.max", "800000 100000\n"}},
       1},
      {"v2 at the root of a namespace", "0::/\n", {{"cpu.max", "500000 100000\n"}}, 5},
      {"v2 climbing out", "0::/../x\n", {{"x/cpu.max", "100000 100000\n"}}, 0},
      {"v1 own cgroup",
       "12:memory:/m\n4:cpu,cpuacct:/docker/c1\n",
       {{"cpu/docker/c1/cpu.cfs_quota_us", "250000\n"},
        {"cpu/docker/c1/cpu.cfs_period_us", "100000\n"},
        {"cpu/cpu.cfs_quota_us", "-1\n"},
        {"cpu/cpu.cfs_period_us", "100000\n"}},
       3},
      {"v1 parent",
       "4:cpuacct,cpu:/docker/c1\n",
       {{"cpu,cpuacct/docker/cpu.cfs_quota_us", "200000\n"},
        {"cpu,cpuacct/docker/cpu.cfs_period_us", "100000\n"},
        {"cpu,cpuacct/docker/c1/cpu.cfs_quota_us", "-1\n"},
        {"cpu,cpuacct/docker/c1/cpu.cfs_period_us", "100000\n"}},
       2},
      {"v1 mounted at the process's own cgroup",
       "4:cpu:/host/path/not/here\n",
       {{"cpu/cpu.cfs_quota_us", "600000\n"}, {"cpu/cpu.cfs_period_us", "100000\n"}},
       6},
      {"v1 cpuset is not cpu",
       "3:cpuset:/a\n",
       {{"cpu/a/cpu.cfs_quota_us", "100000\n"}, {"cpu/a/cpu.cfs_period_us", "100000\n"}},
       0},
      {"hybrid: v1 cpu and a v2 line",
       "0::/s\n4:cpu:/s\n",
       {{"cpu/s/cpu.cfs_quota_us", "700000\n"}, {"cpu/s/cpu.cfs_period_us", "100000\n"}},
       7},
  };
  // The process id keeps test processes running at the same time out of each other's trees.
  const fs::path base =
      fs::path(::testing::TempDir()) / ("gapcover_cpus_" + std::to_string(::getpid()));
  for (const quota_row& r : rows) {
    // Files left from the row before could supply a limit this row doesn't have, such as a root
    // cpu.max when 0 is expected.
    fs::remove_all(base);
    fs::create_directories(base / "proc/self");
    // The temporary stream closes at the end of the statement, so the text is on file before
    // cgroup_cpus() reads it.
    std::ofstream(base / "proc/self/cgroup") << r.self_cgroup;
    fs::create_directories(base / "sys/fs/cgroup");
    for (const auto& [path, text] : r.files) {
      const fs::path p = base / "sys/fs/cgroup" / path;
      // An ofstream creates no directories; without this the open would fail silently and the
      // limit would be absent.
      fs::create_directories(p.parent_path());
      std::ofstream(p) << text;
    }
    EXPECT_EQ(detail::cgroup_cpus(base.string()), r.cpus) << r.name;
  }
  fs::remove_all(base);
  // A root that doesn't exist counts as no limit, not as an error.
  EXPECT_EQ(detail::cgroup_cpus("/nonexistent/root"), 0u);
}

}  // namespace
}  // namespace gapcover
