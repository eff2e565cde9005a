"""The Python module against the C interface making the same request, side by side in one
process: `python3 bench/python.py LIBRARY RUNS`, with the module on PYTHONPATH and LIBRARY the
libgapcover.so.0 it was built with. For 10^7 and 10^8 uniform int32 coordinates, on one
thread and all: gapcover.solve(a) (sorted into a new array, the totals, the least) against
gapcover_solve() through ctypes on the same array with new arrays of its own, and
numpy.sort(a) beside them; runs alternate in ABBA order, and each line gives the median and
the spread.
Then the peak memory of each (a child each, the same input: `bench/python.py LIBRARY --peak
module|ctypes N`), and how long a Ctrl-C takes to end a 10^8 run."""

import ctypes
import os
import signal
import statistics
import subprocess
import sys
import textwrap
import time

import numpy as np

import gapcover


class Result(ctypes.Structure):
    _fields_ = [
        ("sorted", ctypes.c_void_p),
        ("totals", ctypes.c_void_p),
        ("on_totals", ctypes.c_void_p),
        ("totals_context", ctypes.c_void_p),
        ("cover", ctypes.c_int),
        ("gaps", ctypes.c_void_p),
        ("gaps_room", ctypes.c_size_t),
        ("on_gaps", ctypes.c_void_p),
        ("gaps_context", ctypes.c_void_p),
        ("least_total", ctypes.c_uint64),
        ("gap_count", ctypes.c_size_t),
    ]


class Options(ctypes.Structure):
    _fields_ = [
        ("threads", ctypes.c_uint),
        ("memory_budget", ctypes.c_uint64),
        ("temp_dir", ctypes.c_char_p),
        ("cover", ctypes.c_int),
        ("progress", ctypes.c_int),
    ]


def c_solver(library):
    lib = ctypes.CDLL(library)
    lib.gapcover_solve.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(Options),
                                   ctypes.POINTER(Result)]

    def solve(a, threads):
        o = Options()
        lib.gapcover_options_init(ctypes.byref(o))
        o.threads = threads
        sorted_ = np.empty(len(a), dtype=np.int32)
        totals = np.empty(len(a) + 1, dtype=np.uint64)
        r = Result()
        r.sorted = sorted_.ctypes.data
        r.totals = totals.ctypes.data
        if lib.gapcover_solve(a.ctypes.data, len(a), ctypes.byref(o), ctypes.byref(r)) != 0:
            raise RuntimeError("gapcover_solve failed")
        return sorted_, totals, r.least_total

    return solve


def timed(f):
    start = time.perf_counter()
    f()
    return time.perf_counter() - start


def spread(times):
    return f"{statistics.median(times):.4f} s ({min(times):.4f}-{max(times):.4f})"


def side_by_side(library, runs):
    c_solve = c_solver(library)
    for n in (10**7, 10**8):
        a = np.random.default_rng(20270102).integers(-(2**31), 2**31, n, dtype=np.int64)
        a = a.astype(np.int32)
        for threads, label in ((1, "one thread"), (0, f"{len(os.sched_getaffinity(0))} CPUs")):
            m = gapcover.solve(a, threads=threads)
            s, t, least = c_solve(a, threads)
            if not (np.array_equal(m.sorted, s) and np.array_equal(m.totals, t) and m.least == least):
                raise SystemExit("the module and the C interface answer differently")
            del m, s, t
            ours, theirs, numpy_sort = [], [], []
            for k in range(runs):
                # In ABBA order, so that neither side always follows the other.
                pair = [(ours, lambda: gapcover.solve(a, threads=threads)),
                        (theirs, lambda: c_solve(a, threads))]
                for into, f in pair if k % 2 == 0 else pair[::-1]:
                    into.append(timed(f))
            # Apart from the pairs: its new array's fresh pages would fall to the next run.
            if threads == 0:
                numpy_sort = [timed(lambda: np.sort(a)) for _ in range(runs)]
            ratios = [x / y for x, y in zip(ours, theirs)]
            print(f"n = {n:.0e}, {label}:")
            print(f"  gapcover.solve(a)          {spread(ours)}")
            print(f"  gapcover_solve (ctypes)    {spread(theirs)}")
            print(f"  ratio, pair by pair        {statistics.median(ratios):.3f}x "
                  f"({min(ratios):.3f}-{max(ratios):.3f})")
            if numpy_sort:
                print(f"  numpy.sort(a), sort only   {spread(numpy_sort)}")


def high_water():
    """This process's peak resident memory, in KiB (VmHWM: ru_maxrss outlives an exec)."""
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("VmHWM:"))


def peak_of(library, which, n):
    """In a child: the resident memory before one run of `which` and its peak, in KiB."""
    a = np.random.default_rng(20270102).integers(-(2**31), 2**31, n, dtype=np.int32)
    solve = c_solver(library)
    # The peak from here: what the input's making took is not the run's.
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    base = high_water()
    if which == "module":
        gapcover.solve(a)
    else:
        solve(a, 0)
    print(base, high_water())


def peak_memory(library, n):
    peaks = {}
    for which in ("module", "ctypes"):
        out = subprocess.run([sys.executable, __file__, library, "--peak", which, str(n)],
                             capture_output=True, text=True, check=True).stdout.split()
        peaks[which] = (int(out[0]), int(out[1]))
    (mb, mp), (cb, cp) = peaks["module"], peaks["ctypes"]
    print(f"peak memory at {n:.0e}, all CPUs: module {mp >> 10} MiB, C interface {cp >> 10} MiB "
          f"(before the run {mb >> 10} and {cb >> 10} MiB): {mp / cp:.3f}x")


def interrupt_latency(threads):
    code = textwrap.dedent(f"""
        import time, numpy as np, gapcover
        a = np.random.default_rng(29).integers(-2**31, 2**31, 10**8, dtype=np.int64).astype(np.int32)
        print("go", flush=True)
        try:
            gapcover.solve(a, threads={threads}, memory={None if threads == 1 else "64M"!r})
            print("answered", flush=True)
        except KeyboardInterrupt:
            print(time.monotonic(), flush=True)
        """)
    latencies = []
    for _ in range(5):
        p = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
        assert p.stdout.readline() == "go\n"
        time.sleep(0.15)
        sent = time.monotonic()
        p.send_signal(signal.SIGINT)
        out = p.communicate()[0].strip()
        if out == "answered":
            raise SystemExit("the run ended before the signal: no measure")
        latencies.append(float(out) - sent)
    label = "one thread" if threads == 1 else "all CPUs, -S 64M"
    print(f"Ctrl-C to KeyboardInterrupt, 10^8, {label}: {spread(latencies)}, 5 runs")


def main():
    if sys.argv[2] == "--peak":
        peak_of(sys.argv[1], sys.argv[3], int(sys.argv[4]))
        return
    library, runs = sys.argv[1], int(sys.argv[2])
    side_by_side(library, runs)
    for n in (10**7, 10**8):
        peak_memory(library, n)
    for threads in (1, 0):
        interrupt_latency(threads)


if __name__ == "__main__":
    main()
