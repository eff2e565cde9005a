"""gapcover: sorts 32-bit integer coordinates and finds the least total length of gaps between
neighbours to choose so that every coordinate is an end of a chosen gap.

    >>> import numpy as np, gapcover
    >>> r = gapcover.solve(np.array([20, 1, 11, 10], dtype=np.int32))
    >>> r.sorted.tolist(), r.totals.tolist(), r.least
    ([1, 10, 11, 20], [0, 3000000, 9, 10, 18], 18)

solve() works on arrays in memory, run() on the command's text; both run the library
libgapcover with the interpreter let go, on every CPU by default.
"""

from ._gapcover import Result, __version__, run, solve

__all__ = ["Result", "__version__", "run", "solve"]
