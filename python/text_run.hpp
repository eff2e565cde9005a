// The command's run on a text held by Python.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "gapcover.h"

namespace gapcover::python {

// What the command writes for `text`: its messages and its exit status; its output went to
// the caller's room.
struct text_run {
  std::string messages;
  int status = 1;
};

// Runs the command on `text` as its standard input, with `options`, the GIL released; then
// asks room(size), with the GIL held, for where the output's `size` bytes go (null with a
// Python exception set when that cannot be had) and reads them there, the GIL released.
// Throws OSError when the files that stand for the run's streams cannot be had, and what
// room() set.
text_run run_on_text(std::string_view text, const gapcover_options& options,
                     const std::function<char*(std::size_t size)>& room);

}  // namespace gapcover::python
