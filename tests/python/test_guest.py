"""The package as a guest in someone else's interpreter: it hands write() nothing that dangles, takes
streams as Python defines them, honours Ctrl-C, refuses a NUL in a path and says TypeError or
ValueError for a wrong argument. Whatever may crash or involves a signal runs in a child process,
whose exit status and output are checked; exported bytes are compared with scantool's."""
import fcntl
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import scanlist
from conftest import ROOT, program, run

EXAMPLE = os.environ.get("SCANLIST_EXAMPLE", str(ROOT / "examples" / "freiburg-079.scan"))
TESTS = os.path.dirname(os.path.abspath(__file__))


def scantool_bytes(tmp_path, source, name, *options):
    out = tmp_path / name
    done = run(program("scantool"), "export", source, "-o", out, "-q", *options)
    assert done.returncode == 0, done.stderr
    return out.read_bytes()


def child(code, *args, timeout=240):
    """Runs code in a fresh interpreter with this build's package: (exit status, stdout, stderr)."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([TESTS] + [p for p in sys.path if p])
    # SIGINT as a terminal's foreground job has it: an interpreter started
    # with it ignored (a background job of a script, say) raises no
    # KeyboardInterrupt, which the Ctrl-C tests need.
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(code), *map(str, args)], capture_output=True,
                          text=True, timeout=timeout, env=env,
                          preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
    return done.returncode, done.stdout, done.stderr


def example_ranges():
    """The example's raw values read here with numpy alone: header, record 0, then 4 + 2 * 361 bytes a scan."""
    data = open(EXAMPLE, "rb").read()
    records = np.frombuffer(data, dtype="<i2", offset=12).reshape(-1, 2 + 361)
    return records[1:, 2:]


# --- what write() is given -----------------------------------------------------------------------

KEEPER = """
    import sys, scanlist
    kept, counts = [], []
    class Keeper:
        # Keeps every argument, as a writer thread's queue would, and takes at most `most` bytes.
        def __init__(self, most): self.most = most
        def write(self, b):
            kept.append(b)
            n = min(len(b), self.most)
            counts.append(n)
            return n
    scanlist.open(sys.argv[1]).export(Keeper(int(sys.argv[3])), format="csv")
    junk = [bytes(2 ** 16) for _ in range(200)]  # memory freed since is reused
    out = open(sys.argv[2], "wb")
    for b, n in zip(kept, counts):
        try:
            data = bytes(b)
        except ValueError:  # a released memoryview
            continue
        out.write(data[:n])
"""


@pytest.mark.parametrize("most", [1 << 30, 4000])
def test_what_write_keeps_is_valid_and_holds_the_export(tmp_path, most):
    expected = scantool_bytes(tmp_path, EXAMPLE, "s.csv")
    status, _, err = child(KEEPER, EXAMPLE, tmp_path / "kept", most)
    assert status == 0, err
    assert (tmp_path / "kept").read_bytes() == expected


# --- non-blocking streams ------------------------------------------------------------------------

def slow_reader(fd, into):
    """Reads fd to its end in small pieces with pauses, so the pipe is full most of the time."""
    while True:
        piece = os.read(fd, 8192)
        if not piece:
            break
        into.append(piece)
        time.sleep(0.0005)
    os.close(fd)


@pytest.mark.parametrize("buffering", [0, -1])
def test_an_export_through_a_non_blocking_pipe_arrives_whole(tmp_path, buffering):
    expected = scantool_bytes(tmp_path, EXAMPLE, "s.csv")
    r, w = os.pipe()
    os.set_blocking(w, False)
    got = []
    reader = threading.Thread(target=slow_reader, args=(r, got))
    reader.start()
    try:
        with open(w, "wb", buffering=buffering) as stream:
            scanlist.open(EXAMPLE).export(stream, format="csv")
            while True:  # what a buffered stream still holds is its own to flush
                try:
                    stream.flush()
                    break
                except BlockingIOError:
                    time.sleep(0.01)
    finally:
        reader.join(timeout=120)
    assert len(expected) == 3060180
    assert b"".join(got) == expected


@pytest.mark.parametrize("buffering", [0, -1])
def test_open_on_a_non_blocking_pipe_loads_every_scan(buffering):
    data = open(EXAMPLE, "rb").read()
    r, w = os.pipe()
    os.set_blocking(r, False)

    def slow_writer():
        for at in range(0, len(data), 5000):
            os.write(w, data[at:at + 5000])
            time.sleep(0.001)
        os.close(w)

    writer = threading.Thread(target=slow_writer)
    writer.start()
    try:
        with open(r, "rb", buffering=buffering) as stream:
            rec = scanlist.open(stream)
    finally:
        writer.join(timeout=120)
    assert rec.scan_count == 300
    assert np.array_equal(rec.ranges, example_ranges())


class Stream:
    """A raw stream whose write() answers as `answer(call number, bytes given)` says; what it took is kept."""

    def __init__(self, answer):
        self.answer, self.calls, self.taken = answer, 0, []

    def write(self, b):
        self.calls += 1
        n = self.answer(self.calls, len(b))
        if isinstance(n, int) and 0 <= n <= len(b):
            self.taken.append(bytes(b[:n]))
        return n


@pytest.mark.parametrize("answer", [
    lambda k, n: None if k % 2 else n,  # "nothing written, try again" every other call
    lambda k, n: min(n, 1000),  # short counts
    lambda k, n: 0 if k % 3 == 0 else (n + 1) // 2,  # nothing, then half
])
def test_none_and_short_counts_write_the_rest_again(tmp_path, answer):
    expected = scantool_bytes(tmp_path, EXAMPLE, "s.csv")
    stream = Stream(answer)
    scanlist.open(EXAMPLE).export(stream, format="csv")
    assert b"".join(stream.taken) == expected


@pytest.mark.parametrize("answer, raised", [
    (-1, ValueError), (2 ** 70, ValueError), ("all", TypeError), (1.0, TypeError), (b"", TypeError),
])
def test_a_count_that_is_no_count_is_refused(answer, raised):
    with pytest.raises(raised, match="write"):
        scanlist.open(EXAMPLE).export(Stream(lambda k, n: answer), format="csv")
    too_many = Stream(lambda k, n: n + 1)
    with pytest.raises(ValueError, match="write"):
        scanlist.open(EXAMPLE).export(too_many, format="csv")


# --- Ctrl-C ----------------------------------------------------------------------------------------

# Whether the library's file layer takes SIGINT from the interpreter at its first export to a path;
# where it does, Ctrl-C during such an export cannot be Python's.
CORE_TAKES_SIGINT = """
    import os, signal, sys, scanlist
    scanlist.open(sys.argv[1]).export(sys.argv[2], format="csv")
    try:
        os.kill(os.getpid(), signal.SIGINT)
    except KeyboardInterrupt:
        print("python's")
"""

INTERRUPTED = """
    import os, signal, sys, threading, time
    import numpy as np
    import scanlist
    from conftest import scan_bytes
    how, folder, source = sys.argv[1:]
    # 20,000 scans of 1440 beams of noise: many seconds of MCAP at zstd's slowest level.
    noise = np.random.default_rng(5).integers(0, 8000, size=(20000, 1440), dtype=np.int16)
    with open(source, "wb") as f:
        f.write(scan_bytes(359.75, 0.25, 100.0, noise))
    rec = scanlist.open(source, mmap=True)
    class Slow:
        def write(self, b):
            time.sleep(0.01)
            return len(b)
    timer = threading.Timer(1.0, os.kill, (os.getpid(), signal.SIGINT))
    started = time.monotonic()
    timer.start()
    try:
        if how == "path":
            rec.export(os.path.join(folder, "out.mcap"), compression="zstd", compression_level=19)
        else:
            rec.export(Slow(), format="csv")  # some 120,000 writes
        print("finished")
    except KeyboardInterrupt:
        print("KeyboardInterrupt after", round(time.monotonic() - started, 2))
    finally:
        print("finally ran")
"""


@pytest.mark.parametrize("how", ["path", "file object"])
def test_ctrl_c_during_a_long_export_is_a_keyboard_interrupt_and_leaves_nothing(tmp_path, how):
    if how == "path":
        if "mcap" not in scanlist.export_formats():
            pytest.skip("no MCAP export in this build")
        status, out, _ = child(CORE_TAKES_SIGINT, EXAMPLE, tmp_path / "probe.csv")
        if status == -signal.SIGINT:
            pytest.skip("this build's file layer still installs its own SIGINT handler")
        assert status == 0 and out == "python's\n"
    folder = tmp_path / "out"
    folder.mkdir()
    status, out, err = child(INTERRUPTED, how, folder, tmp_path / "noise.scan")
    assert status == 0, err
    lines = out.splitlines()
    assert lines[0].startswith("KeyboardInterrupt after") and lines[1:] == ["finally ran"], out
    assert os.listdir(folder) == []


# --- paths and argument types ------------------------------------------------------------------------

def test_a_nul_in_a_path_is_a_value_error_that_touches_nothing(tmp_path):
    (tmp_path / "a").write_bytes(b"someone's notes")
    rec = scanlist.open(EXAMPLE)
    for target in (str(tmp_path / "a\0b.csv"), os.fsencode(tmp_path / "a\0b.csv")):
        with pytest.raises(ValueError, match="null"):
            rec.export(target)
        with pytest.raises(ValueError, match="null"):
            rec.export(target, format="npy")
    with pytest.raises(ValueError, match="null"):
        scanlist.open(str(tmp_path / "a\0b"))
    with pytest.raises(ValueError, match="null"):
        scanlist._core.open_path(str(tmp_path / "a\0b"))
    assert os.listdir(tmp_path) == ["a"]
    assert (tmp_path / "a").read_bytes() == b"someone's notes"


WRONG_TYPES = [
    # (call, exception, words naming the parameter)
    (lambda r: r.to_pandas(decimals="3"), TypeError, "decimals"),
    (lambda r: r.to_pandas(decimals=3.5), TypeError, "decimals"),
    (lambda r: r.export(_null(), format="csv", decimals="3"), TypeError, "decimals"),
    (lambda r: r.export(_null(), format="csv", decimals=2.5), TypeError, "decimals"),
    (lambda r: r.export(_null(), format="csv", decimals=10 ** 20), ValueError, "decimals"),
    (lambda r: r.points("1"), TypeError, "start"),
    (lambda r: r.points(0, 1.5), TypeError, "stop"),
    (lambda r: r.points(max_range="3"), TypeError, "max_range"),
    (lambda r: r.points(max_range=10 ** 20), ValueError, "max_range"),
    (lambda r: r.points(frame=3), TypeError, "frame"),
    (lambda r: r.points(no_return=0), TypeError, "no_return"),
    (lambda r: r.angles(frame=b"ros"), TypeError, "frame"),
    (lambda r: r.listing(1), TypeError, "form"),
    (lambda r: r.listing(start="0"), TypeError, "start"),
    (lambda r: r.no_return(max_range=[3]), TypeError, "max_range"),
    (lambda r: r.export(_null(), format="csv", max_range="8191"), TypeError, "max_range"),
    (lambda r: r.export(_null(), format="csv", start="2"), TypeError, "start"),
    (lambda r: r.export(3.5, format="csv"), TypeError, "path or a binary file object"),
    ] + [pytest.param(call, raised, words, marks=pytest.mark.skipif("mcap" not in scanlist.export_formats(),
                                                                    reason="no MCAP export in this build"))
      for call, raised, words in [
    (lambda r: r.export(_null(), format="mcap", rate="10"), TypeError, "rate"),
    (lambda r: r.export(_null(), format="mcap", rate=10 ** 400), OverflowError, "float"),
    (lambda r: r.export(_null(), format="mcap", compression_level="3"), TypeError, "compression_level"),
    (lambda r: r.export(_null(), format="mcap", compression_level=3.5), TypeError, "compression_level"),
    (lambda r: r.export(_null(), format="mcap", compression_level=float("nan")), TypeError, "compression_level"),
]]


def _null():
    return Stream(lambda k, n: n)


@pytest.mark.parametrize("call, raised, words", WRONG_TYPES)
def test_a_wrong_type_is_a_type_error_naming_the_parameter(call, raised, words):
    rec = scanlist.open(EXAMPLE)
    with pytest.raises(raised, match=words):
        call(rec)


def test_whole_floats_and_huge_scan_numbers_are_taken_as_python_takes_them(tmp_path):
    rec = scanlist.open(EXAMPLE)
    # A float holding a whole number is taken where a count is meant.
    assert rec.to_pandas(decimals=2.0).equals(rec.to_pandas(decimals=2))
    assert np.array_equal(rec.points(2.0, 4.0), rec.points(2, 4), equal_nan=True)
    stream = _null()
    rec.export(stream, format="csv", decimals=5.0, start=3.0, stop=8)
    assert b"".join(stream.taken) == scantool_bytes(tmp_path, EXAMPLE, "s.csv", "--decimals", "5", "--from", "3",
                                                    "--to", "7")
    # Scan numbers past the end clip, as a slice's do, however large.
    assert rec.points(10 ** 20).shape == (0, 361, 2)
    assert rec.points(250, 10 ** 20).shape == (50, 361, 2)
    assert rec.listing(start=299, stop=10 ** 30) == rec.listing(start=299)
    if "mcap" in scanlist.export_formats():
        whole, given = _null(), _null()
        rec.export(whole, format="mcap", compression="zstd", compression_level=3)
        rec.export(given, format="mcap", compression="zstd", compression_level=3.0)
        assert whole.taken == given.taken


# --- memory shortage -------------------------------------------------------------------------------

SWEEP = """
    import gc, io, os, resource, sys
    import numpy as np
    import pandas  # imported before any limit: the sweep is of scanlist's own memory
    import scanlist
    operation, source, folder = sys.argv[1:]
    rec = scanlist.open(source)
    data = open(source, "rb").read()
    operations = {
        "open": lambda: scanlist.open(source),
        "open bytes": lambda: scanlist.open(data),
        "open mmap": lambda: scanlist.open(source, mmap=True).ranges.sum(),
        "points": lambda: rec.points(),
        "no_return": lambda: rec.no_return(),
        "to_pandas": lambda: rec.to_pandas(range_m=True),
        "listing": lambda: rec.listing("pt"),
        "export csv": lambda: rec.export(os.path.join(folder, "out.csv")),
        "export npy points": lambda: rec.export(os.path.join(folder, "out.npy"), points=True),
        "export to a file object": lambda: rec.export(io.BytesIO(), format="csv"),
        "info": lambda: rec.info(),
    }
    if operation.endswith(" on one core"):  # the core then starts no thread of its own
        os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
        operation = operation[:-len(" on one core")]
    run = operations[operation]
    def address_space():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    said = []
    # From the interpreter's use up in steps of 2 MiB, until the operation has had room three times.
    for step in range(400):
        if said[-3:] == ["+"] * 3:
            break
        gc.collect()
        resource.setrlimit(resource.RLIMIT_AS, (address_space() + step * 2 ** 21, hard))
        try:
            result = run()
            said.append("+")
        except MemoryError:
            said.append("M")
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        result = None
    print("".join(said))
"""

SWEPT = ["open", "open bytes", "open mmap", "points", "no_return", "to_pandas", "listing", "export csv",
         "export npy points", "export to a file object", "info", "listing on one core",
         "export to a file object on one core"]


@pytest.fixture(scope="module")
def recording_for_sweeps(tmp_path_factory):
    """4 MiB of 1440-beam scans: several blocks of every writer, so their threads run."""
    from conftest import scan_bytes, generated_values
    path = tmp_path_factory.mktemp("sweep") / "r.scan"
    path.write_bytes(scan_bytes(359.75, 0.25, 100.0, generated_values(1440, 1500, 3)))
    return path


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="RLIMIT_AS and /proc are Linux's")
@pytest.mark.parametrize("operation", SWEPT)
def test_under_an_address_space_limit_every_operation_gives_a_result_or_memory_error(
        tmp_path, recording_for_sweeps, operation):
    status, out, err = child(SWEEP, operation, recording_for_sweeps, tmp_path)
    assert status == 0, (status, out, err[-2000:])
    said = out.strip()
    assert set(said) <= {"+", "M"} and said.endswith("+++"), said
    assert [p for p in os.listdir(tmp_path) if not p.startswith("out.")] == []


# --- a mapped file that shrinks ----------------------------------------------------------------------

SHRUNK = """
    import io, mmap, os, signal, sys
    import scanlist
    from conftest import scan_bytes, generated_values
    folder = sys.argv[1]
    path = os.path.join(folder, "r.scan")
    data = scan_bytes(359.75, 0.25, 100.0, generated_values(1440, 3000, 1))
    caught = []
    signal.signal(signal.SIGBUS, lambda *_: caught.append("sigbus"))  # the program's own handler

    class Kills:
        # A SIGBUS that is no fault of a mapping, sent while the package reads one.
        def write(self, b):
            if not caught:
                os.kill(os.getpid(), signal.SIGBUS)
            return len(b)

    def shrunk(whole=True):
        with open(path, "wb") as f:
            f.write(data)
        rec = scanlist.open(path, mmap=True)
        if whole:
            rec.ranges  # maps the whole file
        os.truncate(path, len(data) // 2)
        return rec

    def blocks(rec):
        for block in rec.iter_scans(500):
            block.sum()

    def copy():
        with open(path, "rb") as f:
            mapping = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
        os.truncate(path, len(data) // 2)
        return scanlist.open(mapping)

    operations = {
        "points": lambda r: r.points(), "no_return": lambda r: r.no_return(),
        "to_pandas": lambda r: r.to_pandas(), "listing": lambda r: r.listing("pt"),
        "export": lambda r: r.export(os.path.join(folder, "out.csv")),
        "export npy": lambda r: r.export(os.path.join(folder, "out.npy"), points=True),
        "export to a file object": lambda r: r.export(io.BytesIO(), format="csv"),
        "info": lambda r: r.info(), "iter_scans": blocks,
    }
    for name, run in operations.items():
        rec = shrunk()
        for attempt in ("first", "again"):
            try:
                run(rec)
                print(name, attempt, "no error")
            except scanlist.ScanFileError as e:
                print(name, attempt, e.reason)
    for name, make in [("iter_scans of windows", lambda: blocks(shrunk(whole=False))), ("a copy", copy)]:
        with open(path, "wb") as f:
            f.write(data)
        try:
            make()
            print(name, "no error")
        except scanlist.ScanFileError as e:
            print(name, e.reason)
    # The program's handler, before, during and after the package's reads.
    with open(path, "wb") as f:
        f.write(data)
    scanlist.open(path, mmap=True).export(Kills(), format="csv")
    print("during:", caught)
    os.kill(os.getpid(), signal.SIGBUS)
    print("after:", caught)
    print(sorted(os.listdir(folder)))
"""


def test_a_mapped_file_that_shrinks_is_a_scan_file_error_in_the_packages_own_reads(tmp_path):
    status, out, err = child(SHRUNK, tmp_path)
    assert status == 0, (status, out, err[-2000:])
    lines = out.splitlines()
    changed = "changed while it was mapped"
    for name in ("points", "no_return", "to_pandas", "listing", "export", "export npy", "export to a file object",
                 "info"):
        assert f"{name} first {changed}" in lines and f"{name} again {changed}" in lines, out
    # Blocks are given only while the file still holds them, by the loader's words.
    assert any(line.startswith("iter_scans first shrank by") for line in lines), out
    assert any(line.startswith("iter_scans of windows shrank by") for line in lines), out
    assert f"a copy {changed}" in lines, out
    assert lines[-3:] == ["during: ['sigbus']", "after: ['sigbus', 'sigbus']", "['r.scan']"], out


HELD_VIEW = """
    import os, sys
    import numpy as np
    import scanlist
    from conftest import scan_bytes, generated_values
    how, path = sys.argv[1], sys.argv[2]
    data = scan_bytes(359.75, 0.25, 100.0, generated_values(1440, 3000, 1))
    with open(path, "wb") as f:
        f.write(data)
    if how == "numpy.memmap":
        view = np.memmap(path, dtype="<i2", mode="r", offset=12)
    else:
        view = scanlist.open(path, mmap=True).ranges
    os.truncate(path, len(data) // 2)
    print("read", int(view[-1].sum()))
"""


def test_a_view_held_over_a_shrunk_file_behaves_as_a_numpy_memmap():
    # Reading a page the file lost ends the process with SIGBUS, for numpy's memmap and for ranges.
    import tempfile
    with tempfile.TemporaryDirectory() as folder:
        statuses = [child(HELD_VIEW, how, os.path.join(folder, "r.scan"))[0] for how in ("numpy.memmap", "ranges")]
    assert statuses == [-signal.SIGBUS, -signal.SIGBUS]
