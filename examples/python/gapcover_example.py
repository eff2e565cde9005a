#!/usr/bin/env python3
"""Reads a count and that many coordinates from standard input and prints what the command
gapcover prints, through the library's C interface with ctypes (no build step, no module
beyond the standard library): the route to the library that needs no build of the module
gapcover (gapcover_module.py shows the module). The library is found as libgapcover.so.0, or
at the path in $GAPCOVER_LIBRARY."""
import ctypes
import os
import sys


class Result(ctypes.Structure):
    _fields_ = [
        ("sorted", ctypes.POINTER(ctypes.c_int32)),
        ("totals", ctypes.POINTER(ctypes.c_uint64)),
        ("on_totals", ctypes.c_void_p),
        ("totals_context", ctypes.c_void_p),
        ("cover", ctypes.c_int),
        ("gaps", ctypes.POINTER(ctypes.c_int32)),
        ("gaps_room", ctypes.c_size_t),
        ("on_gaps", ctypes.c_void_p),
        ("gaps_context", ctypes.c_void_p),
        ("least_total", ctypes.c_uint64),
        ("gap_count", ctypes.c_size_t),
    ]


def main():
    lib = ctypes.CDLL(os.environ.get("GAPCOVER_LIBRARY", "libgapcover.so.0"))
    lib.gapcover_solve.argtypes = [ctypes.POINTER(ctypes.c_int32), ctypes.c_size_t,
                                   ctypes.c_void_p, ctypes.POINTER(Result)]
    lib.gapcover_error_message.restype = ctypes.c_char_p
    words = sys.stdin.read().split()
    n = int(words[0])
    coordinates = (ctypes.c_int32 * n)(*map(int, words[1:1 + n]))
    totals = (ctypes.c_uint64 * (n + 1))()
    result = Result()
    result.sorted = coordinates  # sorted in place
    result.totals = totals
    e = lib.gapcover_solve(coordinates, n, None, ctypes.byref(result))
    if e != 0:
        sys.exit("example: " + lib.gapcover_error_message(e).decode())
    print("".join(f"{x} " for x in coordinates))
    print("".join(f"{b} " for b in totals))
    print(result.least_total)


if __name__ == "__main__":
    main()
