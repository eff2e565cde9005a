// How many processors this process may use.
#pragma once

#include <string_view>

namespace gapcover {

// The CPUs in this process's affinity mask, lowered to the least CPU quota on the path of its
// cgroup (cgroup v2's cpu.max, or v1's cfs quota) rounded up; at least 1.
unsigned available_cpus();

namespace detail {

// The least CPU quota, rounded up to whole CPUs, of this process's cgroup and every cgroup
// above it, read from the files under `root` ("" for the system's own: root/proc/self/cgroup
// and the hierarchies under root/sys/fs/cgroup); 0 when none is set or none can be read.
unsigned cgroup_cpus(std::string_view root);

}  // namespace detail
}  // namespace gapcover
