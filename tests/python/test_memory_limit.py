"""Under an address-space limit every operation gives its result or a MemoryError, nothing worse.

Each run is a fresh interpreter (the package imported, nothing of it used
yet) whose RLIMIT_AS is set to the address space it already uses plus
k * 2 MiB, for k = 0, 1, ... until the operation succeeds and for a few
steps more (more room starts more threads, a path of its own). Every run
must end with status 0 and the result of the unlimited run, or with a
MemoryError (numpy's own included): a signal, an abort or another exception fails the
test. A path export that fails leaves nothing at its name.

The recording is 1,100 scans of 1440 beams (3.2 MB), its last record 4
bytes short: long enough for every writer's worker threads, the padded
last scan and the pandas columns made in parallel, small enough that a
sweep takes a few dozen runs.
"""
import concurrent.futures
import hashlib
import os
import subprocess
import sys

import pytest

from conftest import generated_values, scan_bytes

STEP = 2 << 20
MOST_STEPS = 120  # 240 MiB: far more than any operation here needs
# Past the first success: room for every worker thread's stack (8 MiB
# each) and blocks, where a shortage takes another path.
STEPS_PAST_SUCCESS = 12

# The child: the operation's code sets `result` (None for a path export,
# whose file the test reads); its digest is printed.
CHILD = r'''
import hashlib, os, resource, sys, warnings
import numpy as np
import scanlist
warnings.simplefilter("ignore", scanlist.ScanWarning)  # the recording's cut tail and pile
operation, source, out, room = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
code = compile(sys.argv[5], operation, "exec")
if "pandas" in sys.argv[5]:
    import pandas


def digest(value):
    """sha256 of a result, fed in pieces small enough to need no memory of note."""
    h = hashlib.sha256()

    def add(v):
        if v is None:
            return
        if isinstance(v, (bytes, str)):
            h.update(v if isinstance(v, bytes) else v.encode())
        elif isinstance(v, np.ndarray):
            h.update(f"{v.dtype.str}{v.shape}".encode())
            rows = max(1, 65536 // max(1, v[:1].nbytes))
            for start in range(0, len(v), rows):
                h.update(memoryview(np.ascontiguousarray(v[start:start + rows])).cast("B"))
        elif isinstance(v, dict):
            for key in sorted(v):
                add(repr(key))
                add(v[key] if isinstance(v[key], (bytes, np.ndarray, dict)) else repr(v[key]))
        elif type(v).__name__ == "DataFrame":
            for column in v.columns:
                add(column)
                add(v[column].to_numpy())
        else:
            add(repr(v))

    add(value)
    return h.hexdigest()


def address_space():
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024


result = None
if room >= 0:
    limit = address_space() + room
    resource.setrlimit(resource.RLIMIT_AS, (limit, resource.getrlimit(resource.RLIMIT_AS)[1]))
try:
    exec(code)
except MemoryError as e:  # numpy's own included
    try:
        print(f"MemoryError ({type(e).__name__}): {e}", file=sys.stderr)
    finally:
        sys.exit(3)
print(digest(result))
'''

FORMATS = ["csv", "npy", "ply", "pcd", "mcap"]

OPERATIONS = {
    "open": "result = scanlist.open(source).ranges",
    "open mmap": "result = scanlist.open(source, mmap=True).ranges",
    "open file object": "with open(source, 'rb') as f: result = scanlist.open(f).ranges",
    "points": "result = scanlist.open(source).points()",
    "no_return": "result = scanlist.open(source).no_return(4000)",
    "iter_scans mmap": "result = [digest(b) for b in scanlist.open(source, mmap=True).iter_scans(100)]",
    "to_pandas": "result = scanlist.open(source).to_pandas(0, 399, range_m=True)",
    "listing rng": "result = scanlist.open(source).listing('rng')",
    "listing pt": "result = scanlist.open(source).listing('pt', 0, 599)",
    "info": "result = scanlist.open(source, mmap=True).info()",
    "export csv mmap": "scanlist.open(source, mmap=True).export(out, 'csv')",
}
for name in FORMATS:
    OPERATIONS[f"export {name}"] = f"scanlist.open(source).export(out, {name!r})"
    OPERATIONS[f"export {name} to a file object"] = (
        f"with open(out, 'wb') as f: scanlist.open(source).export(f, {name!r})")


@pytest.fixture(scope="module")
def recording(tmp_path_factory):
    path = tmp_path_factory.mktemp("limit") / "long.scan"
    path.write_bytes(scan_bytes(359.75, 0.25, 100.0, generated_values(1440, 1100, 7))[:-4])
    return path


def run(code, name, source, out, room):
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
    return subprocess.run([sys.executable, "-c", CHILD, name, str(source), str(out), str(room), code],
                          capture_output=True, env=env, timeout=300)


def file_digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for piece in iter(lambda: f.read(1 << 20), b""):
            h.update(piece)
    return h.hexdigest()


def check(recording, name, code, out, to_path, expected, expected_file, room):
    """One run at `room` bytes over the interpreter's use: "ok" or "MemoryError", else the test fails."""
    done = run(code, name, recording, out, room)
    stderr = done.stderr.decode(errors="replace")
    where = f"{name} at +{room / (1 << 20):g} MiB: status {done.returncode}\n{stderr[-3000:]}"
    try:
        if done.returncode == 0:
            assert stderr == "", where
            assert done.stdout == expected, where
            if expected_file is not None:
                assert file_digest(out) == expected_file, where
            return "ok"
        assert done.returncode == 3 and stderr.startswith("MemoryError"), where
        if to_path:
            assert not out.exists(), where  # written whole or not at all
        return "MemoryError"
    finally:
        assert sorted(os.listdir(out.parent)) in ([], [out.name]), where  # no temporary file left
        if out.exists():
            out.unlink()


def sweep(recording, folder, name, rooms, past_success):
    """Runs `name` at each room in turn, two at a time, to past_success rooms after its first success
    (or the last room); fails where none succeeds."""
    code = OPERATIONS[name]
    to_path = "export(out" in code
    outs = [folder / str(i) / "out.bin" for i in range(2)]
    for out in outs:
        out.parent.mkdir()
    reference = run(code, name, recording, outs[0], -1)
    assert reference.returncode == 0, reference.stderr.decode()
    expected_file = None
    if outs[0].exists():
        expected_file = file_digest(outs[0])
        outs[0].unlink()
    outcomes = []
    last = None
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        for at in range(0, len(rooms), 2):
            pair = rooms[at:at + 2]
            outcomes += pool.map(lambda out, room: check(recording, name, code, out, to_path, reference.stdout,
                                                         expected_file, room), outs, pair)
            if last is None and "ok" in outcomes:
                last = outcomes.index("ok") + past_success
            if last is not None and len(outcomes) > last:
                return outcomes
    if last is not None:
        return outcomes
    pytest.fail(f"{name}: no success within {rooms[-1] >> 20} MiB: {outcomes}")


@pytest.mark.parametrize("name", list(OPERATIONS))
def test_a_result_or_memory_error_at_every_limit(recording, tmp_path, name):
    sweep(recording, tmp_path, name, [k * STEP for k in range(MOST_STEPS)], STEPS_PAST_SUCCESS)


def test_the_csv_export_at_every_64_kib(recording, tmp_path):
    # The writer whose worker threads once died where a block's memory ran
    # out, in a window narrower than the 2 MiB steps.
    sweep(recording, tmp_path, "export csv", [k << 16 for k in range(24 << 4)], 24 << 4)


STACK_CHILD = r'''
import sys
import scanlist


def stack():
    """The main thread's stack mapped so far: it grows on demand, which a limit can refuse with a SIGSEGV."""
    with open("/proc/self/maps") as maps:
        for line in maps:
            if line.rstrip().endswith("[stack]"):
                start, end = (int(a, 16) for a in line.split()[0].split("-"))
                return end - start


mapped = stack()
rec = scanlist.open(sys.argv[1])
rec.listing("rng")
rec.listing("pt")
rec.to_pandas(0, 99)
for name in scanlist.export_formats():
    rec.export(sys.argv[2], name)
    with open(sys.argv[2], "wb") as f:
        rec.export(f, name)
print(mapped, stack())
'''


def test_the_operations_need_no_more_stack_than_the_import_mapped(recording, tmp_path):
    # Where a block is formatted on the main thread its frames go deeper
    # than the interpreter's stack had gone; the import maps that much.
    done = subprocess.run([sys.executable, "-c", STACK_CHILD, str(recording), str(tmp_path / "out")],
                          capture_output=True, timeout=300)
    assert done.returncode == 0, done.stderr.decode()
    mapped, after = map(int, done.stdout.split())
    assert after == mapped
