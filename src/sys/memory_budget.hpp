// How much memory this process may really use, as the system limits it.
#pragma once

#include <cstdint>

namespace gapcover {

// Bytes of physical memory; 0 when unknown.
std::uint64_t physical_memory();

// The least of what the system lets this process have beyond what it holds now: its cgroup's
// memory limit (cgroup v2's memory.max of its group and each group above, or v1's
// memory.limit_in_bytes), RLIMIT_AS less the address space mapped now, RLIMIT_DATA less the
// data mapped now, and physical memory. UINT64_MAX when nothing is known.
std::uint64_t usable_memory();

}  // namespace gapcover
