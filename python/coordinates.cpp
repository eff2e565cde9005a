#include "coordinates.hpp"

#include <bit>
#include <cstring>
#include <limits>
#include <string>

#include "raise.hpp"

namespace py = pybind11;

namespace gapcover::python {

namespace {

constexpr std::int64_t kLeast = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMost = std::numeric_limits<std::int32_t>::max();

[[noreturn]] void overflow(std::size_t index, const std::string& value) {
  raise(PyExc_OverflowError, "coordinate " + std::to_string(index) + " is " + value +
                                 ", outside the 32-bit range [-2147483648, 2147483647]");
}

// Copies n values of type T, `stride` bytes apart from `from`, into `to`, each checked, with
// the GIL let go (the array is held by the caller). Returns the index of the first value
// outside the 32-bit range, whose text goes to *bad, or n.
template <class T>
std::size_t copy_checked(const char* from, py::ssize_t stride, std::size_t n, std::int32_t* to,
                         std::string* bad) {
  const auto fits = [](T v) {
    if constexpr (std::numeric_limits<T>::is_signed) {
      return sizeof(T) <= 4 ||
             (static_cast<std::int64_t>(v) >= kLeast && static_cast<std::int64_t>(v) <= kMost);
    } else {
      return sizeof(T) < 4 || static_cast<std::uint64_t>(v) <= static_cast<std::uint64_t>(kMost);
    }
  };
  const py::gil_scoped_release released;
  for (std::size_t i = 0; i < n; ++i) {
    T v;
    std::memcpy(&v, from + static_cast<py::ssize_t>(i) * stride, sizeof v);
    if (!fits(v)) {
      *bad = std::to_string(v);
      return i;
    }
    to[i] = static_cast<std::int32_t>(v);
  }
  return n;
}

// Integers of any size from an array of objects: Python ints, NumPy's, anything with
// __index__ but a bool; TypeError for anything else.
void copy_objects(const py::array& a, std::int32_t* to) {
  const auto n = static_cast<std::size_t>(a.size());
  const auto* const base = static_cast<const char*>(a.data());
  const py::object numpy_bool = py::module_::import("numpy").attr("bool_");
  for (std::size_t i = 0; i < n; ++i) {
    PyObject* o = nullptr;
    std::memcpy(&o, base + static_cast<py::ssize_t>(i) * a.strides(0), sizeof o);
    if (o == nullptr || PyBool_Check(o) || PyObject_IsInstance(o, numpy_bool.ptr()) != 0 ||
        PyIndex_Check(o) == 0) {
      raise(PyExc_TypeError, std::string("coordinates must be integers, not ") +
                                 (o == nullptr ? "None" : Py_TYPE(o)->tp_name) + " (coordinate " +
                                 std::to_string(i) + ")");
    }
    const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(o));
    if (!index) throw py::error_already_set();
    int past = 0;
    const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &past);
    if (past != 0 || v < kLeast || v > kMost) {
      overflow(i, py::str(py::handle(o)).cast<std::string>());
    }
    to[i] = static_cast<std::int32_t>(v);
  }
}

// Whether values of `type` are in this machine's byte order.
bool is_native(const py::dtype& type) {
  const char order = type.byteorder();
  constexpr char kNative = std::endian::native == std::endian::little ? '<' : '>';
  return order == '=' || order == '|' || order == kNative;
}

}  // namespace

taken_coordinates take_coordinates(py::handle coordinates, bool in_place) {
  const bool given_array = py::isinstance<py::array>(coordinates);
  if (!given_array && (PyUnicode_Check(coordinates.ptr()) || PyBytes_Check(coordinates.ptr()))) {
    raise(PyExc_TypeError, "coordinates must be integers, not a string");
  }
  const py::object as_array = py::module_::import("numpy").attr("asarray");
  py::array a = given_array ? py::reinterpret_borrow<py::array>(coordinates)
                            : py::array(as_array(coordinates));
  if (!given_array && a.dtype().kind() == 'f' && a.size() > 0) {
    // NumPy makes floats of integers it has no one type for (a uint64 beside a negative
    // value): each is looked at as it was given.
    a = py::array(as_array(coordinates, py::arg("dtype") = "O"));
  }
  if (a.ndim() != 1) {
    raise(PyExc_TypeError,
          "coordinates must be one-dimensional, not " + std::to_string(a.ndim()) + "-dimensional");
  }
  const py::dtype type = a.dtype();
  const char kind = type.kind();
  // numpy makes an empty sequence an array of floats: there is nothing to convert.
  const bool empty_sequence = !given_array && a.size() == 0;
  if (kind != 'i' && kind != 'u' && kind != 'O' && !empty_sequence) {
    raise(PyExc_TypeError,
          "coordinates must be integers, not " + py::str(py::handle(type)).cast<std::string>());
  }
  const bool native = is_native(type);
  const bool usable = kind == 'i' && type.itemsize() == 4 && native &&
                      (a.flags() & py::array::c_style) != 0 &&
                      (a.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_) != 0;
  if (in_place) {
    if (!given_array || !usable) {
      throw py::value_error("in_place needs a C-contiguous int32 array: this one would be copied");
    }
    if (!a.writeable()) throw py::value_error("in_place needs a writeable array");
  }
  taken_coordinates t;
  if (usable) {
    t.values = py::reinterpret_borrow<py::array_t<std::int32_t>>(a);
    t.callers = true;
    return t;
  }
  const auto n = static_cast<std::size_t>(a.size());
  t.values = py::array_t<std::int32_t>(static_cast<py::ssize_t>(n));
  std::int32_t* const to = t.values.mutable_data();
  if (n == 0) return t;
  if (kind == 'O') {
    copy_objects(a, to);
    return t;
  }
  if (!native) a = a.attr("astype")(type.attr("newbyteorder")("="));
  const auto* const from = static_cast<const char*>(a.data());
  const py::ssize_t stride = a.strides(0);
  const bool sign = kind == 'i';
  std::string bad;
  std::size_t at = n;
  switch (a.itemsize()) {
    case 1:
      at = sign ? copy_checked<std::int8_t>(from, stride, n, to, &bad)
                : copy_checked<std::uint8_t>(from, stride, n, to, &bad);
      break;
    case 2:
      at = sign ? copy_checked<std::int16_t>(from, stride, n, to, &bad)
                : copy_checked<std::uint16_t>(from, stride, n, to, &bad);
      break;
    case 4:
      at = sign ? copy_checked<std::int32_t>(from, stride, n, to, &bad)
                : copy_checked<std::uint32_t>(from, stride, n, to, &bad);
      break;
    case 8:
      at = sign ? copy_checked<std::int64_t>(from, stride, n, to, &bad)
                : copy_checked<std::uint64_t>(from, stride, n, to, &bad);
      break;
    default:
      raise(PyExc_TypeError, "coordinates must be integers of at most 64 bits, not " +
                                 py::str(py::handle(type)).cast<std::string>());
  }
  if (at < n) overflow(at, bad);
  return t;
}

}  // namespace gapcover::python
