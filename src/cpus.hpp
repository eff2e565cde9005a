// How many processors this process may use.
#pragma once

namespace gapcover {

// The CPUs in this process's affinity mask, lowered to its cgroup's CPU quota (cgroup v2's
// cpu.max, or v1's cfs quota) rounded up; at least 1.
unsigned available_cpus();

}  // namespace gapcover
