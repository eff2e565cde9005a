// The coordinates solve() takes, as 32-bit values the library can read.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>

namespace gapcover::python {

struct taken_coordinates {
  // The values: the caller's own array when it is C-contiguous native int32, else a copy
  // made here once, which the run may sort in place.
  pybind11::array_t<std::int32_t> values;
  bool callers = false;  // values is the caller's array
};

// Takes a one-dimensional array-like of integers: an ndarray of an integer dtype, or anything
// numpy.asarray() makes one of (a list, a range), Python ints of any size included. With
// in_place the caller's array itself is needed, C-contiguous native int32 and writeable.
// Throws TypeError (not integers, not one-dimensional), OverflowError (a value outside the
// 32-bit range, naming its index) or ValueError (in_place on another array).
taken_coordinates take_coordinates(pybind11::handle coordinates, bool in_place);

}  // namespace gapcover::python
