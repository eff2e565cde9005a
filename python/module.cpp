// The extension gapcover._gapcover: solve() on NumPy arrays and run() on text, over the
// library's C interface, with the interpreter let go while they run.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "coordinates.hpp"
#include "gapcover.h"
#include "interruptible.hpp"
#include "raise.hpp"
#include "text_run.hpp"

namespace py = pybind11;

namespace gapcover::python {

namespace {

// The exception of a library error code, as Python names such failures.
[[noreturn]] void raise_code(int code) {
  // The code is turned into a Python exception with the GIL held, as it is again once
  // run_interruptibly() has returned. The cases have no break because raise() does not come back.
  // A run stopped by Ctrl-C does not get here: run_interruptibly() throws the signal handler's own
  // exception in place of returning the code.
  const std::string text = gapcover_error_message(code);
  switch (code) {
    case GAPCOVER_ERROR_MEMORY:
      raise(PyExc_MemoryError, text);
    case GAPCOVER_ERROR_TEMP_FILE:
      raise(PyExc_OSError, text);
    default:
      raise(PyExc_ValueError, text);
  }
}

// The options of a run, and the directory's text they point to.
struct run_options {
  gapcover_options c{};
  std::string directory;
};

// A whole number given as `name`: a Python int or anything with __index__ (NumPy's ints), not
// a bool. Throws TypeError for anything else, ValueError outside [least, most].
long long whole_number(const py::object& given, const char* name, long long least, long long most) {
  // A bool is an int to Python and would pass PyNumber_Index, so threads=True would count as 1; it
  // has to be refused first.
  if (PyBool_Check(given.ptr())) raise(PyExc_TypeError, std::string(name) + " must be an integer");
  const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(given.ptr()));
  if (!index) throw py::error_already_set();
  // PyLong_AsLongLongAndOverflow reports a value too big for long long through `past`, with no
  // exception set, and returns -1. For 2**70, past is 1 and v is -1, so v alone does not tell what
  // was given; past has to be looked at too.
  int past = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &past);
  if (past != 0 || v < least || v > most) {
    throw py::value_error(std::string(name) + " is out of range");
  }
  return v;
}

run_options options_of(const py::object& threads, const py::object& memory,
                       const py::object& temporary_directory, bool cover) {
  run_options o;
  // The library's defaults go in first, so whatever is left alone below, such as the budget when
  // memory is None, keeps its default. The bounds given to whole_number() are what make the cast
  // to unsigned lossless: -1 or 2**32 is a ValueError, not a wrapped count.
  gapcover_options_init(&o.c);
  // 0: every CPU.
  o.c.threads = static_cast<unsigned>(
      whole_number(threads, "threads", 0, std::numeric_limits<unsigned>::max()));
  if (py::isinstance<py::str>(memory)) {
    Py_ssize_t size = 0;
    const char* const utf8 = PyUnicode_AsUTF8AndSize(memory.ptr(), &size);
    if (utf8 == nullptr) throw py::error_already_set();  // UnicodeEncodeError, a ValueError
    const std::string text(utf8, static_cast<std::size_t>(size));
    // gapcover_parse_size reads a C string and would stop at a NUL, taking '2G\0x' for '2G'; the
    // whole Python string is searched for one before it is called.
    if (text.find('\0') != std::string::npos ||
        gapcover_parse_size(text.c_str(), &o.c.memory_budget) != GAPCOVER_OK) {
      throw py::value_error("memory: invalid size '" + text + "'");
    }
  } else if (!memory.is_none()) {
    // The least here is 1, so an explicit 0 is a ValueError; None is how a caller leaves the
    // budget to the library.
    o.c.memory_budget = static_cast<std::uint64_t>(
        whole_number(memory, "memory", 1, std::numeric_limits<long long>::max()));
  }
  if (!temporary_directory.is_none()) {
    // os.fsencode takes a str, bytes or a path object and gives the bytes the file system uses. A
    // NUL among them would cut the C path short and name another directory, hence the check that
    // follows.
    const py::object path = py::module_::import("os").attr("fsencode")(temporary_directory);
    o.directory = path.cast<std::string>();
    if (o.directory.find('\0') != std::string::npos) {
      throw py::value_error("temporary_directory holds a NUL byte");
    }
    o.c.temp_dir = o.directory.c_str();
  }
  o.c.cover = cover ? 1 : 0;
  return o;
}

// What solve() returns.
struct result {
  // Plain objects rather than typed arrays, since totals and gaps may be None. Copying a result
  // copies references, so the arrays themselves are shared.
  py::object sorted;
  py::object totals;
  py::object least;
  py::object gaps;
};

result solve(py::handle coordinates, const py::object& threads, const py::object& memory,
             const py::object& temporary_directory, bool totals, bool cover, bool in_place) {
  // The options are checked before the coordinates, so a bad one fails before any array is
  // converted. Cover is false here because this run is asked for its gaps through r.cover below.
  const run_options o = options_of(threads, memory, temporary_directory, false);
  taken_coordinates taken = take_coordinates(coordinates, in_place);
  const auto n = static_cast<std::size_t>(taken.values.size());
  // The sorted values: the caller's array sorted in place, or a copy of ours sorted in place,
  // or a new array; every array below is written by the run, never copied after it.
  py::array_t<std::int32_t> sorted = in_place || !taken.callers
                                         ? taken.values
                                         : py::array_t<std::int32_t>(static_cast<py::ssize_t>(n));
  std::optional<py::array_t<std::uint64_t>> table;
  if (totals) table.emplace(static_cast<py::ssize_t>(n + 1));
  std::optional<py::array_t<std::int32_t>> gaps;
  if (cover) {
    // n - 1 gaps always suffice; the array is cut to the cover's once it is known.
    const auto room = static_cast<py::ssize_t>(n > 1 ? n - 1 : 0);
    // One row a gap, its two ends side by side. For n = 5 the shape is (4, 2), for n = 0 or 1 it
    // is (0, 2).
    gaps.emplace(std::vector<py::ssize_t>{room, 2});
  }
  gapcover_result r{};
  // When the caller's array is only read, this is a separate new array; in the other cases it is
  // the same memory as `values` below, and the run sorts its input onto itself.
  r.sorted = sorted.mutable_data();
  r.totals = table ? table->mutable_data() : nullptr;
  r.cover = cover ? 1 : 0;
  // Without a cover, or with fewer than two coordinates, r.gaps stays null and r.gaps_room 0 from
  // the initialisation above. The room counts gaps, not values: n = 5 gives 4, for 8 integers.
  if (gaps && n > 1) {
    r.gaps = gaps->mutable_data();
    r.gaps_room = n - 1;
  }
  // The work runs on another thread without the GIL and must not touch Python objects, so the data
  // pointers are all taken beforehand. The arrays behind them stay alive through the locals of
  // this function.
  const std::int32_t* const values = taken.values.data();
  volatile int cancel = 0;
  // Capturing locals by reference is sound because run_interruptibly() joins its thread before it
  // returns or throws; r is read only after that.
  const int code = run_interruptibly(
      [&] { return gapcover_solve_cancellable(values, n, &o.c, &r, &cancel); }, &cancel);
  if (code != GAPCOVER_OK) raise_code(code);
  result out;
  out.sorted = sorted;
  out.totals = table ? py::object(*table) : py::none();
  out.least = py::int_(r.least_total);
  if (gaps) {
    // Only the number of rows shrinks, so the rows kept stay where they are in C order: from (4,
    // 2) with two gaps found, the first four integers remain. The resize may move the memory, so
    // r.gaps must not be used after it.
    gaps->resize(std::vector<py::ssize_t>{static_cast<py::ssize_t>(r.gap_count), 2}, false);
    out.gaps = *gaps;
  } else {
    out.gaps = py::none();
  }
  return out;
}

py::object run(const py::object& text, const py::object& threads, const py::object& memory,
               const py::object& temporary_directory, bool cover) {
  const run_options o = options_of(threads, memory, temporary_directory, cover);
  // This decides the output's type as well as how the input is read: a str gives a str, anything
  // else gives bytes.
  const bool as_text = py::isinstance<py::str>(text);
  py::bytes input;
  if (as_text) {
    // Encoding fails on a str with a lone surrogate, and that UnicodeEncodeError goes to the
    // caller.
    input = py::reinterpret_steal<py::bytes>(PyUnicode_AsUTF8String(text.ptr()));
    if (!input) throw py::error_already_set();
  } else if (PyObject_CheckBuffer(text.ptr()) != 0) {
    // A bytearray or other writable buffer is copied into an immutable bytes object, so another
    // Python thread cannot change the input during the run. Buffers are tried before read(), so an
    // object with both, such as an mmap, is taken whole.
    input = py::bytes(py::reinterpret_steal<py::object>(PyBytes_FromObject(text.ptr())));
  } else if (py::hasattr(text, "read")) {
    const py::object got = text.attr("read")();
    // A file opened in text mode gives a str here and is refused, not encoded.
    if (!py::isinstance<py::bytes>(got)) {
      raise(PyExc_TypeError, "run() needs a binary file: its read() returned no bytes");
    }
    input = got;
  } else {
    raise(PyExc_TypeError, "run() takes a str, bytes or a binary file");
  }
  // The output is ASCII (digits, signs, spaces and newlines): a str of one byte a character,
  // or bytes, made for the run to read into.
  py::object output;
  // Makes the Python object that is returned and hands out its own storage, so the output needs no
  // second copy. It creates an object and therefore has to be called with the GIL held. A failed
  // allocation gives a null pointer.
  const auto room = [&](std::size_t size) -> char* {
    const auto length = static_cast<Py_ssize_t>(size);
    output = py::reinterpret_steal<py::object>(
        as_text ? PyUnicode_New(length, 127) : PyBytes_FromStringAndSize(nullptr, length));
    if (!output) return nullptr;
    return as_text ? static_cast<char*>(PyUnicode_DATA(output.ptr()))
                   : PyBytes_AS_STRING(output.ptr());
  };
  // The view points into `input`, which has to stay alive and unchanged until the call returns.
  const text_run r = run_on_text(std::string_view(input), o.c, room);
  // Each message line of a run that answered is a warning; a run that did not answer is an
  // exception with its message.
  std::string said = r.messages;
  while (!said.empty() && said.back() == '\n') said.pop_back();
  if (r.status != 0) {
    // The kind of failure is told from the words of the message alone, so these phrases must keep
    // matching the library's wording. Memory is tested first: a message with both 'out of memory'
    // and 'temporary' is a MemoryError. What matches nothing is a ValueError.
    const bool memory_ran_out = said.find("out of memory") != std::string::npos;
    const bool files = said.find("temporary") != std::string::npos ||
                       said.find("read error") != std::string::npos ||
                       said.find("write error") != std::string::npos;
    raise(memory_ran_out ? PyExc_MemoryError : files ? PyExc_OSError : PyExc_ValueError, said);
  }
  // For 'a\nb' the first turn takes 'a' and moves to 2; the second finds no newline, takes 'b' up
  // to the end and moves to 4, past the size of 3. An empty message gives no turn at all.
  for (std::size_t at = 0; at < said.size();) {
    std::size_t end = said.find('\n', at);
    if (end == std::string::npos) end = said.size();
    const std::string line = said.substr(at, end - at);
    // With a warnings filter set to 'error' this returns non-zero with the exception set; it is
    // passed on, and the output and the remaining messages are dropped.
    if (PyErr_WarnEx(PyExc_UserWarning, line.c_str(), 1) != 0) throw py::error_already_set();
    at = end + 1;
  }
  return output;
}

}  // namespace

}  // namespace gapcover::python

// The name has to be that of the built extension file, since Python looks for an init function
// named after it.
PYBIND11_MODULE(_gapcover, m) {
  using namespace gapcover::python;
  m.doc() = "The extension of the gapcover package: solve() and run() over libgapcover.";
  m.attr("__version__") = gapcover_version_string();

  // Registered before solve() is defined, so that solve()'s generated signature can name the
  // Python type. No constructor is exposed: a Result comes only from solve(). Read-only means an
  // attribute cannot be rebound; the arrays' contents are not frozen by it.
  py::class_<result>(m, "Result", R"(What solve() finds.

Attributes:
    sorted: the coordinates ascending, an int32 array of n (the caller's own array when
        solve() sorted it in place).
    totals: the table of running totals as the command's second line has it, a uint64
        array of n + 1: 0, the marker 3000000, then b[2] .. b[n]; None when solve() was
        asked for no totals.
    least: the least total length of gaps that covers every coordinate, as the command's
        third line (3000000 for one coordinate, 0 for none), a Python int.
    gaps: with cover=True, the gaps of one least cover as --cover writes them, an int32
        array of shape (k, 2), ascending; else None.)")
      .def_readonly("sorted", &result::sorted, "The coordinates ascending (int32, n).")
      .def_readonly("totals", &result::totals,
                    "The running totals (uint64, n + 1: 0, 3000000, b[2] .. b[n]), or None.")
      .def_readonly("least", &result::least, "The least total, as the command's third line.")
      .def_readonly("gaps", &result::gaps,
                    "The least cover's gaps (int32, shape (k, 2)), or None without cover=True.")
      .def("__repr__", [](const result& r) {
        // No coordinates without a cover read 'gapcover.Result(n=0, least=0)'. The length of gaps
        // is its number of rows, so it counts gaps and not their ends.
        std::string s = "gapcover.Result(n=" + std::to_string(py::len(r.sorted)) +
                        ", least=" + py::str(r.least).cast<std::string>();
        if (!r.gaps.is_none()) s += ", gaps=" + std::to_string(py::len(r.gaps));
        return s + ")";
      });

  // The GIL is not released for the whole call, because solve() handles Python objects before and
  // after the run; run_interruptibly() releases it just for the work.
  m.def("solve", &solve, py::arg("coordinates"), py::kw_only(), py::arg("threads") = 0,
        py::arg("memory") = py::none(), py::arg("temporary_directory") = py::none(),
        py::arg("totals") = true, py::arg("cover") = false, py::arg("in_place") = false,
        R"(Sorts the coordinates and finds the running totals and the least total.

Args:
    coordinates: a one-dimensional array-like of integers in the 32-bit range. A
        C-contiguous int32 array is read where it is, without a copy; any other integer
        array, strided view or sequence is converted once.
    threads: 0 for every CPU this process may use, else at most that many.
    memory: the memory budget, in bytes or as a size such as the command's -S takes
        ('512M', '2G', '25%'); past it, sorted runs go to temporary files. None: a share of
        what the system allows.
    temporary_directory: where those files go; None for $TMPDIR, else /tmp.
    totals: whether to return the table of running totals (8 bytes a coordinate).
    cover: whether to return the gaps of one least cover.
    in_place: sort the caller's array itself (it must be a writeable C-contiguous int32
        array; anything else is a ValueError, never a silent copy).

Returns:
    A Result: sorted, totals, least and gaps.

Raises:
    TypeError: coordinates that are not integers, or not one-dimensional.
    OverflowError: a value outside the 32-bit range (the message names its index).
    ValueError: a cover of one coordinate, in_place on an array that cannot take it, or an
        invalid option.
    MemoryError: the memory for the run or its results could not be had.
    OSError: a temporary file could not be made, written or read.
    KeyboardInterrupt: Ctrl-C during the run, which stops it; an array sorted in place
        then still holds every value it held.

The interpreter is let go while the run lasts, so other Python threads go on meanwhile.)");

  // Threads, memory and temporary_directory go through the same options_of() as solve()'s, so a
  // change to the checks there alters both functions.
  m.def("run", &run, py::arg("text"), py::kw_only(), py::arg("threads") = 0,
        py::arg("memory") = py::none(), py::arg("temporary_directory") = py::none(),
        py::arg("cover") = false,
        R"(Runs the command gapcover on a text: a count and that many coordinates.

Args:
    text: a str, a bytes-like object, or a binary file object (read to its end).
    threads, memory, temporary_directory: as for solve().
    cover: write the gaps of one least cover, one a line, as --cover does.

Returns:
    The command's output, byte for byte: a str for a str, else bytes.

Raises:
    ValueError: what the command refuses (an invalid count, no cover for one coordinate),
        with its message.
    MemoryError, OSError: the command ran out of memory, or its temporary files failed.

The command's warnings (a coordinate that is not a number, a short input) are Python
warnings (UserWarning), one a message. The interpreter is let go while the command runs,
which Ctrl-C does not cancel: the KeyboardInterrupt comes once it has ended.)");
}
