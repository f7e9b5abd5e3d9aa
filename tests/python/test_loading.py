"""Loading: every source kind, every load-failure class, zero copy, mmap, the GIL."""
import gc
import io
import os
import pathlib
import struct
import threading
import time
import tracemalloc

import numpy as np
import pytest

import scanlist
from conftest import program, run, scan_bytes

HEADER_361 = struct.pack("<fff", 180.0, 0.5, 100.0)


def scantool_reason(path):
    """scantool's reason for a file it cannot use: 'scantool: FILE: <reason>'."""
    done = run(program("scantool"), "info", path)
    assert done.returncode == 1
    message = done.stderr.decode().strip()
    prefix = f"scantool: {path}: "
    assert message.startswith(prefix), message
    return message[len(prefix):]


# Files that load nowhere, each with the exception scanlist raises for it.
FAILURES = [
    ("short", b"\x00" * 7, scanlist.ScanFileError),
    ("empty", b"", scanlist.ScanFileError),
    ("no-beam-count", struct.pack("<fff", 180.0, 0.0, 100.0) + b"\x00" * 800, scanlist.ScanFileError),
    ("too-many-beams", struct.pack("<fff", 360.0, 0.1, 100.0) + b"\x00" * 800, scanlist.ScanFileError),
    ("npy", b"\x93NUMPY\x01\x00v\x00{'descr': '<i2'}" + b"\x00" * 800, scanlist.ScanFileError),
    ("ply", b"ply\nformat binary_little_endian 1.0\n" + b"\x00" * 800, scanlist.ScanFileError),
    ("pcd", b"# .PCD v0.7 - Point Cloud Data\n" + b"\x00" * 800, scanlist.ScanFileError),
    ("mcap", b"\x89MCAP0\r\n" + b"\x00" * 800, scanlist.ScanFileError),
    ("csv", b"scan,beam,angle_deg,range,x,y\n0,0,0,166,1.660,0.000\n", scanlist.ScanFileError),
    # 65536 beams, whose low 16 bits are 0.
    ("wrapped-beam-count", struct.pack("<fff", 65535.0, 1.0, 100.0) + b"\x00" * 800, scanlist.ScanFileError),
    ("nan-header", struct.pack("<fff", float("nan"), 0.5, 100.0) + b"\x00" * 800, scanlist.ScanFileError),
]


@pytest.mark.parametrize("name,data,raised", FAILURES, ids=[f[0] for f in FAILURES])
def test_each_load_failure_raises_with_scantools_reason(tmp_path, name, data, raised):
    path = tmp_path / (name + ".scan")
    path.write_bytes(data)
    reason = scantool_reason(path)
    for use_mmap in (False, True):
        for source in (path, str(path), data, io.BytesIO(data)):
            with pytest.raises(raised) as caught:
                scanlist.open(source, mmap=use_mmap)
            assert caught.value.reason == reason
            assert isinstance(caught.value, ValueError)
        assert str(pytest.raises(raised, scanlist.open, path, mmap=use_mmap).value) == f"{path}: {reason}"


def test_system_failures_raise_oserror_with_errno_and_name(tmp_path):
    missing = tmp_path / "missing.scan"
    with pytest.raises(FileNotFoundError) as caught:
        scanlist.open(missing)
    assert caught.value.errno == 2 and caught.value.filename == str(missing)
    assert caught.value.reason == scantool_reason(missing)
    with pytest.raises(IsADirectoryError) as caught:
        scanlist.open(tmp_path)
    assert caught.value.reason == scantool_reason(tmp_path)
    if os.geteuid() != 0:
        locked = tmp_path / "locked.scan"
        locked.write_bytes(HEADER_361)
        locked.chmod(0)
        with pytest.raises(PermissionError):
            scanlist.open(locked)
    with pytest.raises(FileNotFoundError):
        scanlist.open(missing, mmap=True)


def test_every_input_kind_gives_the_same_arrays(fixtures, tmp_path):
    path = fixtures["fan401-unit100"]
    data = pathlib.Path(path).read_bytes()
    expected = scanlist.open(path)
    with open(path, "rb") as real_file:
        sources = [str(path), pathlib.Path(path), data, bytearray(data), memoryview(data),
                   np.frombuffer(data, dtype=np.uint8), io.BytesIO(data), real_file]
        for source in sources:
            for use_mmap in (False, True):
                if hasattr(source, "seek"):
                    source.seek(0)
                rec = scanlist.open(source, mmap=use_mmap)
                assert rec.path == (str(path) if isinstance(source, (str, pathlib.Path)) or source is real_file
                                    else None), (type(source), use_mmap)
                assert np.array_equal(rec.ranges, expected.ranges), type(source)
                assert rec.points().tobytes() == expected.points().tobytes(), type(source)
                assert (rec.scan_count, rec.point_count, rec.unit) == (expected.scan_count, expected.point_count,
                                                                       expected.unit)


def test_mmap_equals_the_store_on_every_fixture(fixtures):
    for name, path in fixtures.items():
        store, mapped = scanlist.open(path), scanlist.open(path, mmap=True)
        assert mapped.mmap and not store.mmap
        assert np.array_equal(mapped.ranges, store.ranges), name
        assert mapped.listing("pt") == store.listing("pt"), name
        blocks = list(mapped.iter_scans(chunk=5))
        assert np.array_equal(np.concatenate(blocks), store.ranges), name


def test_a_trailing_fragment_is_a_padded_scan_in_the_store_and_left_out_by_mmap(tmp_path):
    values = np.arange(3 * 361, dtype=np.int16).reshape(3, 361)
    data = scan_bytes(180.0, 0.5, 100.0, values, tail=struct.pack("<I", 9) + b"\x05\x00" * 357)
    path = tmp_path / "padded.scan"
    path.write_bytes(data)
    store, mapped = scanlist.open(path), scanlist.open(path, mmap=True)
    assert store.padded_scan and store.scan_count == 4 and list(store.ranges[3, 355:]) == [5, 5, 0, 0, 0, 0]
    assert not mapped.padded_scan and mapped.scan_count == 3
    assert np.array_equal(mapped.ranges, store.ranges[:3])
    assert store.trailing_bytes == mapped.trailing_bytes == 4 + 2 * 357


def test_ranges_is_a_read_only_view_of_the_store_that_keeps_it_alive(fixtures):
    rec = scanlist.open(fixtures["example"])
    ranges = rec.ranges
    assert ranges.dtype == np.int16 and ranges.shape == (300, 361) and not ranges.flags.writeable
    assert np.shares_memory(ranges, rec.ranges) and np.shares_memory(rec[3], rec[2:5])
    with pytest.raises(ValueError):
        ranges[0, 0] = 1
    expected = ranges.copy()
    with rec:
        pass
    del rec
    gc.collect()
    assert np.array_equal(ranges, expected)


def test_ranges_makes_no_second_copy_of_the_store(fixtures, tmp_path):
    values = np.full((2000, 1440), 1234, dtype=np.int16)
    path = tmp_path / "large.scan"
    path.write_bytes(scan_bytes(359.75, 0.25, 100.0, values))
    rec = scanlist.open(path)
    tracemalloc.start()
    views = [rec.ranges for _ in range(10)] + [rec[k] for k in range(100)] + list(rec.iter_scans(100))
    _, peak = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    assert peak < 1 << 20, peak  # the store is 5.8 MB
    assert all(np.shares_memory(v, views[0]) for v in views[:10])


def test_four_threads_computing_points_are_not_slower_than_one(tmp_path):
    rng = np.random.default_rng(5)
    values = rng.integers(0, 4000, size=(300, 1440)).astype(np.int16)
    path = tmp_path / "threads.scan"
    path.write_bytes(scan_bytes(359.75, 0.25, 100.0, values))
    rec = scanlist.open(path)

    def work(count):
        for _ in range(count):
            rec.points(frame="ros")

    def timed(threads, each):
        pool = [threading.Thread(target=work, args=(each,)) for _ in range(threads)]
        start = time.perf_counter()
        for t in pool:
            t.start()
        for t in pool:
            t.join()
        return time.perf_counter() - start

    # Arrays of a few MB: larger ones spend their time in the kernel's page
    # faults, which threads share.
    work(2)
    one = min(timed(1, 40) for _ in range(3))   # forty passes on one thread
    four = min(timed(4, 10) for _ in range(3))  # the same forty passes on four threads
    assert four / one <= 1.0, (one, four)


def test_a_pass_of_iter_scans_over_a_mapped_file_stays_small(tmp_path):
    """A 512 MiB recording (sparse: its holes read as zeros) in one pass, in a process of its own."""
    import subprocess
    import sys
    path = tmp_path / "large.scan"
    with open(path, "wb") as f:
        f.write(struct.pack("<fff", 359.75, 0.25, 100.0))
        f.truncate(512 << 20)
    script = """
import sys, scanlist
def peak():
    for line in open('/proc/self/status'):
        if line.startswith('VmHWM:'):
            return int(line.split()[1]) * 1024
before = peak()
rec = scanlist.open(sys.argv[1], mmap=True)
total = 0
for block in rec.iter_scans(chunk=2048):
    total += int(block.sum(dtype='int64'))
assert total == 0 and rec.scan_count == ((512 << 20) - 12) // 2884 - 1
print(peak() - before)
"""
    done = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True, text=True,
                          env=dict(os.environ))
    assert done.returncode == 0, done.stderr
    assert int(done.stdout) < 64 << 20, int(done.stdout)


def test_more_records_than_a_store_can_count(tmp_path):
    """A sparse file of more than 2^31 one-beam records: refused before anything is allocated."""
    path = tmp_path / "huge.scan"
    with open(path, "wb") as f:
        f.write(struct.pack("<fff", 0.0, 1.0, 100.0))  # one beam: records of 6 bytes
        f.truncate(12 + 6 * (2 ** 31 + 2))
    reason = scantool_reason(path)
    for use_mmap in (False, True):
        with pytest.raises(scanlist.ScanFileError) as caught:
            scanlist.open(path, mmap=use_mmap)
        assert caught.value.reason == reason


def test_a_store_that_does_not_fit_is_a_memory_error_with_scantools_reason(tmp_path):
    """Under an address-space limit the store of a 1 GiB (sparse) file cannot be had; mmap still maps it."""
    import subprocess
    import sys
    path = tmp_path / "large.scan"
    with open(path, "wb") as f:
        f.write(HEADER_361)
        f.truncate(1 << 30)
    limit_kib = 1 << 20  # 1 GiB of address space: the interpreter and numpy take part of it
    done = subprocess.run(["bash", "-c", f'ulimit -v {limit_kib}; exec "$0" info "$1"', program("scantool"),
                           str(path)], capture_output=True, text=True)
    assert done.returncode == 1
    reason = done.stderr.strip().split(f"{path}: ", 1)[1]
    script = f"""
import resource, sys, scanlist
resource.setrlimit(resource.RLIMIT_AS, ({limit_kib << 10}, {limit_kib << 10}))
try:
    scanlist.open(sys.argv[1])
except MemoryError as e:
    print(e.reason)
"""
    done = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == reason


def test_a_fifo_is_read_whole_as_scantool_reads_one(fixtures, tmp_path):
    fifo = tmp_path / "in.fifo"
    os.mkfifo(fifo)
    data = pathlib.Path(fixtures["example"]).read_bytes()

    def feed():
        with open(fifo, "wb") as f:
            f.write(data)
    writer = threading.Thread(target=feed)
    writer.start()
    rec = scanlist.open(fifo)
    writer.join()
    assert rec.path == str(fifo)
    assert np.array_equal(rec.ranges, scanlist.open(data).ranges)
