// Files the program opens itself: never on a standard descriptor, which a careless caller may
// have left closed.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

namespace gapcover {

// Opens path as open(2) does, with O_CLOEXEC added, on a descriptor above 2: a process started
// with standard input, output or error closed must not find its own files there, where a
// message or the output would go into them. Returns the descriptor, or -1 with errno set.
int open_file(const char* path, int flags, mode_t mode = 0);

// Reads the start of the file at path into [buf, buf + cap); what was read, empty when it
// cannot be opened. Retries reads cut short by a signal; stops at the end, an error or cap.
std::string_view read_small_file(const char* path, char* buf, std::size_t cap);

// For a process of its own: gives each of descriptors 0, 1 and 2 that is closed /dev/null,
// opened the other way round (0 for writing, 1 and 2 for reading), so that nothing opened
// later lands there and every read of 0 and write of 1 or 2 still fails with EBADF, as on a
// closed descriptor. Call before any thread starts.
void hold_standard_descriptors();

}  // namespace gapcover
