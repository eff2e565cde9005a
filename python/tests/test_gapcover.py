"""The module gapcover against an oracle of its own: sorted() and the recurrence in a loop, the
least cover by trying every choice of gaps, and the built command for run()."""

import itertools
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time
import warnings

import numpy as np
import pytest

import gapcover

MARKER = 3000000
COMMAND = os.environ.get("GAPCOVER_COMMAND")


def oracle(values):
    """(sorted, totals as line 2, least) for a list of ints."""
    a = sorted(values)
    n = len(a)
    never = float("inf")
    b = [0] * (n + 1)
    if n >= 1:
        b[1] = never
    for i in range(2, n + 1):
        b[i] = min(b[i - 1], b[i - 2]) + (a[i - 1] - a[i - 2])
    totals = [MARKER if i == 1 else b[i] for i in range(n + 1)]
    least = MARKER if n == 1 else b[n]
    return a, totals, least


def best_cover(a):
    """The cover --cover writes for the sorted a: of the subsets of gaps that leave no
    coordinate uncovered, the least total, then the fewest gaps, then the leftmost."""
    gaps = len(a) - 1
    best = None
    for mask in range(1 << gaps):
        chosen = [g for g in range(gaps) if mask >> g & 1]
        if all((i > 0 and i - 1 in chosen) or (i < gaps and i in chosen) for i in range(len(a))):
            key = (sum(a[g + 1] - a[g] for g in chosen), len(chosen), chosen)
            best = key if best is None or key < best else best
    return [[a[g], a[g + 1]] for g in best[2]]


def random_list(n, seed, lo=-(2**31), hi=2**31 - 1):
    return np.random.default_rng(seed).integers(lo, hi, n, endpoint=True, dtype=np.int64).tolist()


CASES = [
    ("empty", []),
    ("one", [7]),
    ("two", [9, -4]),
    ("the example", [20, 1, 11, 10]),
    ("duplicates", [5, 5, 5, 1, 1, 9, 9, 9, 9]),
    ("the extremes", [2**31 - 1, -(2**31), 0, 2**31 - 1, -(2**31)]),
    ("a first gap past the marker", [0, 5000000, 5000001, 5000003]),
    ("small random", random_list(12, 3, -50, 50)),
    ("10^4 random", random_list(10000, 5)),
]


@pytest.mark.parametrize("name,values", CASES, ids=[c[0] for c in CASES])
@pytest.mark.parametrize("threads", [1, 2, 0])
def test_solves_like_the_oracle(name, values, threads):
    a, totals, least = oracle(values)
    r = gapcover.solve(np.array(values, dtype=np.int32), threads=threads, cover=len(values) != 1)
    assert r.sorted.dtype == np.int32 and r.sorted.tolist() == a
    assert r.totals.dtype == np.uint64 and r.totals.tolist() == totals
    assert r.least == least and isinstance(r.least, int)
    if len(values) == 1:
        return
    assert r.gaps.dtype == np.int32 and r.gaps.shape == (max(len(values), 1) and r.gaps.shape[0], 2)
    if 2 <= len(values) <= 12:
        assert r.gaps.tolist() == best_cover(a)
    if len(values) >= 2:
        assert int((r.gaps[:, 1] - r.gaps[:, 0]).astype(np.int64).sum()) == least


def test_a_cover_of_one_coordinate_is_a_value_error():
    with pytest.raises(ValueError, match="single coordinate"):
        gapcover.solve([4], cover=True)
    assert gapcover.solve([4]).least == MARKER


@pytest.mark.parametrize("threads", [1, 2, 0])
def test_random_arrays_at_every_thread_count(threads):
    for seed, n in [(11, 100000), (12, 300001)]:
        values = random_list(n, seed, -(10**6), 10**6)
        a, totals, least = oracle(values)
        r = gapcover.solve(np.array(values, dtype=np.int32), threads=threads)
        assert r.sorted.tolist() == a
        assert r.totals.tolist() == totals
        assert r.least == least


@pytest.mark.parametrize("threads", [1, 0])
def test_a_budget_that_spills_answers_alike(tmp_path, threads):
    # 5 * 10^6 values take 20 MB, past the least budget of 16 MiB.
    values = random_list(5000000, 13)
    a, totals, least = oracle(values)
    r = gapcover.solve(np.array(values, dtype=np.int32), threads=threads, memory="1b",
                       temporary_directory=tmp_path)
    assert r.sorted.tolist() == a
    assert r.totals.tolist() == totals
    assert r.least == least
    assert os.listdir(tmp_path) == []


def test_every_integer_dtype_and_layout_answers_alike():
    values = random_list(1001, 17, -100, 100)
    expected = gapcover.solve(np.array(values, dtype=np.int32))
    base = np.array(values, dtype=np.int64)
    inputs = {dtype: base.astype(dtype) for dtype in ["i1", "i2", "i4", "i8", ">i4", ">i8"]}
    inputs.update({dtype: (base + 100).astype(dtype) for dtype in ["u1", "u2", "u4", "u8"]})
    doubled = np.repeat(base.astype(np.int32), 2)
    inputs["a strided view"] = doubled[::2]
    inputs["a reversed view"] = base.astype(np.int32)[::-1]
    fortran = np.asfortranarray(np.stack([base, base]).astype(np.int32))
    inputs["a row of a Fortran-ordered array"] = fortran[0]
    inputs["a list"] = values
    inputs["a tuple"] = tuple(values)
    for name, given in inputs.items():
        shift = 100 if name.startswith("u") else 0
        r = gapcover.solve(given)
        assert r.sorted.dtype == np.int32, name
        assert (r.sorted.astype(np.int64) - shift).tolist() == expected.sorted.tolist(), name
        assert r.least == expected.least, name
    assert gapcover.solve(range(-5, 5, 3)).sorted.tolist() == [-5, -2, 1, 4]
    assert gapcover.solve(()).sorted.tolist() == []


@pytest.mark.parametrize(
    "given,index",
    [
        (np.array([1, 2**31], dtype=np.uint32), 1),
        (np.array([0, 0, 2**32 - 1], dtype=np.uint32), 2),
        (np.array([-(2**31) - 1], dtype=np.int64), 0),
        (np.array([5, 2**63 - 1], dtype=np.int64), 1),
        (np.array([2**64 - 1], dtype=np.uint64), 0),
        ([0, 1, 2, 2**31], 3),
        ([2**100], 0),
        ([np.int64(1), 2**64], 1),
        (np.array([np.int32(2), 2**31], dtype=object), 1),
    ],
)
def test_a_value_outside_32_bits_is_an_overflow_naming_its_index(given, index):
    with pytest.raises(OverflowError, match=f"coordinate {index} is"):
        gapcover.solve(given)


@pytest.mark.parametrize(
    "given,expected",
    [
        (np.array([2, 1], dtype=object), [1, 2]),
        (np.array([np.int32(2), 1], dtype=object), [1, 2]),
        (np.array([np.int64(3), np.uint8(1), -4], dtype=object), [-4, 1, 3]),
        ([np.uint64(5), -1], [-1, 5]),
        ([np.int16(7), 2**31 - 1, -(2**31)], [-(2**31), 7, 2**31 - 1]),
    ],
    ids=repr,
)
def test_integers_numpy_holds_as_objects_or_floats_are_taken(given, expected):
    assert gapcover.solve(given).sorted.tolist() == expected


@pytest.mark.parametrize(
    "given",
    [
        np.array([1.0, 2.0]),
        np.array([np.True_, 2], dtype=object),
        [np.uint64(5), -1.5],
        np.array([True, False]),
        np.zeros((2, 2), dtype=np.int32),
        np.int32(5),
        [1, "2"],
        [1.5],
        [[1, 2]],
        "12",
        b"12",
        None,
        np.array([], dtype=np.float64),
    ],
    ids=repr,
)
def test_what_is_not_a_list_of_integers_is_a_type_error(given):
    with pytest.raises(TypeError):
        gapcover.solve(given)


def test_in_place_sorts_the_callers_array_and_nothing_else():
    values = random_list(100000, 19)
    a = np.array(values, dtype=np.int32)
    r = gapcover.solve(a, in_place=True)
    assert r.sorted is a
    assert a.tolist() == sorted(values)
    # Without in_place, the caller's int32 array is read where it is and left as it was.
    b = np.array(values, dtype=np.int32)
    r = gapcover.solve(b)
    assert b.tolist() == values and r.sorted.tolist() == sorted(values)
    assert not np.shares_memory(r.sorted, b)
    # Every result array owns its memory.
    r = gapcover.solve(b, cover=True)
    for array in (r.sorted, r.totals, r.gaps):
        assert array.flags.owndata and array.flags.writeable
    frozen = np.array(values, dtype=np.int32)
    frozen.flags.writeable = False
    assert gapcover.solve(frozen).sorted.tolist() == sorted(values)
    for name, given in [
        ("read-only", frozen),
        ("int64", np.array(values, dtype=np.int64)),
        ("strided", np.array(values * 2, dtype=np.int32)[::2]),
        ("big-endian", np.array(values, dtype=">i4")),
        ("a list", values),
    ]:
        before = given.copy() if isinstance(given, np.ndarray) else list(given)
        with pytest.raises(ValueError, match="in_place"):
            gapcover.solve(given, in_place=True)
        assert np.array_equal(given, before), name


def test_options_are_checked():
    assert gapcover.solve([3, 1], totals=False).totals is None
    assert gapcover.solve([3, 1]).gaps is None
    assert gapcover.solve([3, 1], memory=1 << 30).least == 2
    assert gapcover.solve([3, 1], memory="512M", threads=3).least == 2
    for bad in [
        dict(threads=-1),
        dict(memory=0),
        dict(memory="12Q"),
        dict(memory=""),
        dict(memory="1G\x00x"),
        dict(memory="\udcff"),
    ]:
        with pytest.raises(ValueError):
            gapcover.solve([3, 1], **bad)
    for bad in [dict(memory=1.5), dict(threads="2"), dict(temporary_directory=5)]:
        with pytest.raises(TypeError):
            gapcover.solve([3, 1], **bad)
    with pytest.raises(OSError):
        gapcover.solve([3, 1], temporary_directory="/nonexistent/gapcover")


def test_the_interpreter_runs_other_threads_meanwhile():
    a = np.random.default_rng(23).integers(-(2**31), 2**31, 10**7, dtype=np.int64).astype(np.int32)
    ticks = 0
    running = True

    def count():
        nonlocal ticks
        while running:
            ticks += 1
            time.sleep(0.0005)

    counter = threading.Thread(target=count)
    counter.start()
    time.sleep(0.01)
    before = ticks
    for threads in (1, 0):
        gapcover.solve(a, threads=threads)
    after = ticks
    running = False
    counter.join()
    assert after > before + 5


def child(code, **kwargs):
    """Runs code in a child Python with this module on its path."""
    return subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(code)],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)},
        **kwargs,
    )


# One thread in memory, and every thread with a budget that spills, so that the run lasts a
# second or more however many CPUs there are.
@pytest.mark.parametrize("threads,memory", [(1, None), (0, "64M")])
@pytest.mark.parametrize("in_place", [False, True])
def test_ctrl_c_stops_a_long_run_with_no_result(tmp_path, threads, memory, in_place):
    p = child(
        f"""
        import sys, time, numpy as np, gapcover
        a = np.random.default_rng(29).integers(-2**31, 2**31, 10**8, dtype=np.int64).astype(np.int32)
        before = np.sort(a) if {in_place} else None
        print("go", flush=True)
        try:
            r = gapcover.solve(a, threads={threads}, memory={memory!r}, totals=not {in_place},
                               in_place={in_place}, temporary_directory={str(tmp_path)!r})
            print("answered", flush=True)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
            if {in_place}:
                print("kept" if np.array_equal(np.sort(a), before) else "lost", flush=True)
        """
    )
    assert p.stdout.readline() == "go\n"
    time.sleep(0.1)
    p.send_signal(signal.SIGINT)
    out, err = p.communicate(timeout=120)
    assert p.returncode == 0, err
    assert out.split() == (["interrupted", "kept"] if in_place else ["interrupted"])
    assert os.listdir(tmp_path) == []


def test_memory_error_where_the_results_cannot_be_had():
    p = child(
        """
        import resource, numpy as np, gapcover
        a = np.arange(10**7, dtype=np.int32)[::-1].copy()
        with open("/proc/self/statm") as f:
            pages = int(f.read().split()[0])
        limit = pages * resource.getpagesize() + (48 << 20)
        resource.setrlimit(resource.RLIMIT_AS, (limit, resource.getrlimit(resource.RLIMIT_AS)[1]))
        try:
            gapcover.solve(a, cover=True)
            print("answered")
        except MemoryError:
            print("MemoryError")
        """
    )
    out, err = p.communicate(timeout=120)
    assert (p.returncode, out) == (0, "MemoryError\n"), err


RUNS = [
    ("the example", "4\n20 1 11 10\n", []),
    ("cover", "4 20 1 11 10", ["--cover"]),
    ("empty", "0", []),
    ("no input", "", []),
    ("one", "1 5", []),
    ("a short input", "3 1 2", []),
    ("a token that is not a number", "3 1 x 2", []),
    ("out of range", "2 1 99999999999", []),
    ("an invalid count", "-1 5", []),
    ("a cover of one", "1 5", ["--cover"]),
    ("many", " ".join(map(str, [30000] + random_list(30000, 31))), []),
]


@pytest.mark.skipif(COMMAND is None, reason="GAPCOVER_COMMAND names no built command")
@pytest.mark.parametrize("name,text,args", RUNS, ids=[r[0] for r in RUNS])
def test_run_writes_the_commands_bytes(name, text, args):
    done = subprocess.run([COMMAND, *args], input=text.encode(), capture_output=True)
    said = done.stderr.decode().splitlines()
    cover = args == ["--cover"]
    if done.returncode != 0:
        with pytest.raises(ValueError) as refused:
            gapcover.run(text, cover=cover)
        assert str(refused.value) == "\n".join(said)
        return
    for given, expected in [(text, done.stdout.decode()), (text.encode(), done.stdout)]:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            assert gapcover.run(given, cover=cover) == expected
        assert [str(w.message) for w in caught] == said
        assert all(w.category is UserWarning for w in caught)


def test_run_reads_a_binary_file_and_refuses_other_things(tmp_path):
    path = tmp_path / "points.txt"
    path.write_bytes(b"4 20 1 11 10")
    with open(path, "rb") as f:
        assert gapcover.run(f) == b"1 10 11 20 \n0 3000000 9 10 18 \n18\n"
    assert gapcover.run(bytearray(b"2 3 1")) == b"1 3 \n0 3000000 2 \n2\n"
    with open(path, "r") as f, pytest.raises(TypeError):
        gapcover.run(f)
    for bad in [5, None, [1, 2]]:
        with pytest.raises(TypeError):
            gapcover.run(bad)


def test_documented_and_typed():
    assert gapcover.__version__.count(".") == 2
    for thing in (gapcover.solve, gapcover.run, gapcover.Result):
        assert len(thing.__doc__) > 200
    package = os.path.dirname(gapcover.__file__)
    for name in ("__init__.pyi", "py.typed"):
        assert os.path.exists(os.path.join(package, name)), name
    assert repr(gapcover.solve([3, 1, 2], cover=True)) == "gapcover.Result(n=3, least=2, gaps=2)"
