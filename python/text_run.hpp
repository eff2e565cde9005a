// The command's run on a text held by Python.
#pragma once

#include <string>
#include <string_view>

#include "gapcover.h"

namespace gapcover::python {

// What the command writes for `text`: its output, its messages and its exit status.
struct text_run {
  std::string output;
  std::string messages;
  int status = 1;
};

// Runs the command on `text` as its standard input, with `options`, the GIL released. Throws
// OSError when the files that stand for its streams cannot be had.
text_run run_on_text(std::string_view text, const gapcover_options& options);

}  // namespace gapcover::python
