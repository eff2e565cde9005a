#!/usr/bin/env python3
"""Reads a count and that many coordinates from standard input and prints what the command
gapcover prints, through the module gapcover on a NumPy array (built with the project where
Python's development files, NumPy and pybind11 are found; see the README's "From Python")."""
import sys

import numpy as np

import gapcover


def main():
    words = sys.stdin.read().split()
    n = int(words[0])
    coordinates = np.array(words[1:1 + n], dtype=np.int64)
    r = gapcover.solve(coordinates)  # converted to int32 once, and sorted in that array
    print("".join(f"{x} " for x in r.sorted.tolist()))
    print("".join(f"{b} " for b in r.totals.tolist()))
    print(r.least)


if __name__ == "__main__":
    main()
