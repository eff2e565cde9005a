// Python's exceptions raised from C++, for the kinds pybind11 has no class of its own for.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

namespace gapcover::python {

// Sets an exception of `type` (PyExc_OverflowError, PyExc_OSError, ...) with `text` and throws
// it to pybind11, which hands it to the caller. Call it with the GIL held.
[[noreturn]] inline void raise(PyObject* type, const std::string& text) {
  PyErr_SetString(type, text.c_str());
  throw pybind11::error_already_set();
}

}  // namespace gapcover::python
