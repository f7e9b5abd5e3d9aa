"""Writing recordings: rec.prefixes and rec.first_record, Recording.save, scanlist.write and
scantool export --format scan, against the files' own bytes and a numpy reader written here."""
import io
import os
import struct
import warnings

import numpy as np
import pytest

import scanlist
from conftest import program, run

EXAMPLE = os.environ.get("SCANLIST_EXAMPLE")


def parse(data: bytes):
    """The header, record 0 and each scan's prefix and values, read with numpy alone."""
    fan, step, unit = np.frombuffer(data, "<f4", 3)
    beams = int(float(fan) / float(step) + 1)
    record = np.dtype([("prefix", "<u4"), ("ranges", "<i2", (beams,))])
    whole = (len(data) - 12) // record.itemsize
    records = np.frombuffer(data, record, whole, offset=12)
    return (float(fan), float(step), float(unit)), data[12:12 + record.itemsize], records[1:]


def generated(beams: int, scans: int, seed: int) -> bytes:
    """A recording of `beams` beams: random values over the whole 16 bits, a counter from a random
    start, and a record 0 that holds bytes of its own."""
    rng = np.random.default_rng(seed)
    fan = {181: 180.0, 361: 180.0, 1440: 359.75}[beams]
    step = fan / (beams - 1)
    assert int(np.float32(fan) / np.float32(step) + 1) == beams
    start = int(rng.integers(0, 2 ** 31))
    record = np.dtype([("prefix", "<u4"), ("ranges", "<i2", (beams,))])
    records = np.zeros(scans + 1, record)
    records["prefix"] = np.arange(start, start + scans + 1, dtype=np.uint32)
    records["ranges"] = rng.integers(-32768, 32768, (scans + 1, beams))
    return struct.pack("<fff", fan, step, 100.0) + records.tobytes()


def recordings():
    cases = [("181 beams", generated(181, 40, 1)), ("361 beams", generated(361, 25, 2)),
             ("1440 beams", generated(1440, 12, 3))]
    if EXAMPLE:
        with open(EXAMPLE, "rb") as f:
            cases.append(("example", f.read()))
    return cases


CASES = recordings()


def opened(source, **kwargs):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", scanlist.ScanWarning)  # the example's no-echo note
        return scanlist.open(source, **kwargs)


@pytest.mark.parametrize("name,data", CASES, ids=[c[0] for c in CASES])
def test_prefixes_and_first_record_are_the_files(tmp_path, name, data):
    header, first, records = parse(data)
    source = tmp_path / "in.scan"
    source.write_bytes(data)
    for rec in (opened(source), opened(source, mmap=True), opened(data), opened(data, mmap=True)):
        assert rec.prefixes.dtype == np.uint32 and not rec.prefixes.flags.writeable
        np.testing.assert_array_equal(rec.prefixes, records["prefix"])
        np.testing.assert_array_equal(rec.prefixes[3:7], records["prefix"][3:7])
        assert rec.first_record == first


@pytest.mark.parametrize("name,data", CASES, ids=[c[0] for c in CASES])
def test_every_recording_saved_and_written_again_is_its_bytes(tmp_path, name, data):
    header, first, records = parse(data)
    source = tmp_path / "in.scan"
    source.write_bytes(data)
    outputs = []
    for k, rec in enumerate((opened(source), opened(source, mmap=True), opened(data))):
        out = tmp_path / f"saved{k}.scan"
        rec.save(out)
        outputs.append(out.read_bytes())
        into = io.BytesIO()
        rec.save(into)
        outputs.append(into.getvalue())
    r = run(program("scantool"), "export", source, "-o", tmp_path / "exported.scan")
    assert r.returncode == 0, r.stderr
    outputs.append((tmp_path / "exported.scan").read_bytes())
    r = run(program("scantool"), "export", source, "-o", "-", "--format", "scan")
    assert r.returncode == 0, r.stderr
    outputs.append(r.stdout)
    rec = opened(source)
    # The arrays as numpy parsed them, and the recording's own.
    for ranges, prefixes, record0 in ((records["ranges"], records["prefix"], first),
                                      (rec.ranges, rec.prefixes, rec.first_record),
                                      (records["ranges"].view(np.uint16), list(records["prefix"]), bytearray(first))):
        scanlist.write(tmp_path / "written.scan", ranges, angular_range=header[0], angular_resolution=header[1],
                       unit=header[2], prefixes=prefixes, first_record=record0)
        outputs.append((tmp_path / "written.scan").read_bytes())
        into = io.BytesIO()
        scanlist.write(into, ranges, angular_range=header[0], angular_resolution=header[1], unit=header[2],
                       prefixes=prefixes, first_record=record0)
        outputs.append(into.getvalue())
    for k, out in enumerate(outputs):
        assert out == data, k


@pytest.mark.parametrize("name,data", CASES, ids=[c[0] for c in CASES])
def test_a_cut_is_the_sources_bytes_of_its_records(tmp_path, name, data):
    header, first, records = parse(data)
    size = records.dtype.itemsize
    source = tmp_path / "in.scan"
    source.write_bytes(data)
    rec = opened(source)
    last = len(records) - 1
    for start, stop in ((0, 5), (3, 9), (last, last + 1), (2, None)):
        end = len(records) if stop is None else stop
        # Record 0 of a cut is the record before its first scan: the source's bytes from there.
        expected = data[:12] + data[12 + start * size:12 + (end + 1) * size]
        rec.save(tmp_path / "cut.scan", start, stop)
        assert (tmp_path / "cut.scan").read_bytes() == expected, (start, stop)
        args = ["--from", str(start)] + ([] if stop is None else ["--to", str(end - 1)])
        r = run(program("scantool"), "export", source, "-o", tmp_path / "cut2.scan", *args)
        assert r.returncode == 0, r.stderr
        assert (tmp_path / "cut2.scan").read_bytes() == expected, args
        _, cut_first, cut_records = parse(expected)
        np.testing.assert_array_equal(opened(expected).prefixes, cut_records["prefix"])
    r = run(program("scantool"), "check", tmp_path / "cut2.scan")
    assert r.returncode == 0 and b"FAIL" not in r.stdout and b"WARN" not in r.stdout, r.stdout


def test_what_write_puts_where_it_is_not_given(tmp_path):
    ranges = np.arange(3 * 181, dtype=np.int64).reshape(3, 181) - 100
    scanlist.write(tmp_path / "a.scan", ranges, angular_range=180, angular_resolution=1, unit=100)
    data = (tmp_path / "a.scan").read_bytes()
    header, first, records = parse(data)
    assert header == (180.0, 1.0, 100.0)
    assert first == bytes(4 + 2 * 181)
    assert list(records["prefix"]) == [1, 2, 3]
    np.testing.assert_array_equal(records["ranges"], ranges)
    r = run(program("scantool"), "info", "--json", tmp_path / "a.scan")
    assert b'"prefix_pattern":"counter"' in r.stdout
    # uint16 values past 32767 are the same 16 bits.
    wide = np.full((2, 181), 40000, dtype=np.uint16)
    scanlist.write(tmp_path / "b.scan", wide, angular_range=180, angular_resolution=1, unit=100)
    np.testing.assert_array_equal(opened(tmp_path / "b.scan").ranges.view(np.uint16), wide)


def base_arguments():
    return dict(ranges=np.zeros((2, 181), np.int16), angular_range=180, angular_resolution=1, unit=100)


REFUSED = [
    ("float ranges", dict(ranges=np.zeros((2, 181))), TypeError, "ranges"),
    ("bool ranges", dict(ranges=np.zeros((2, 181), bool)), TypeError, "ranges"),
    ("1-D ranges", dict(ranges=np.zeros(181, np.int16)), ValueError, "ranges"),
    ("no scan", dict(ranges=np.zeros((0, 181), np.int16)), ValueError, "ranges"),
    ("beams not the header's", dict(ranges=np.zeros((2, 180), np.int16)), ValueError, "ranges"),
    ("a value past 16 bits", dict(ranges=np.full((2, 181), 65536)), ValueError, "ranges"),
    ("a value below 16 bits", dict(ranges=np.full((2, 181), -32769)), ValueError, "ranges"),
    ("prefixes of another count", dict(prefixes=[1, 2, 3]), ValueError, "prefixes"),
    ("a negative prefix", dict(prefixes=[-1, 2]), ValueError, "prefixes"),
    ("a prefix past 32 bits", dict(prefixes=[1, 2 ** 32]), ValueError, "prefixes"),
    ("float prefixes", dict(prefixes=[1.0, 2.0]), TypeError, "prefixes"),
    ("first record of another size", dict(first_record=bytes(10)), ValueError, "first_record"),
    ("first record no bytes", dict(first_record=5), TypeError, "first_record"),
    ("range as text", dict(angular_range="180"), TypeError, "angular_range"),
    ("unit 0", dict(unit=0), ValueError, "unit"),
    ("NaN resolution", dict(angular_resolution=float("nan")), ValueError, "angular_resolution"),
    ("a step that does not divide the fan", dict(angular_resolution=0.7), ValueError, "angular_resolution"),
    ("no beam count", dict(angular_resolution=0.001), ValueError, "angular_resolution: the header gives"),
]


@pytest.mark.parametrize("name,changes,raised,named", REFUSED, ids=[c[0] for c in REFUSED])
def test_write_refuses_before_writing(tmp_path, name, changes, raised, named):
    target = tmp_path / "out.scan"
    arguments = base_arguments()
    arguments.update(changes)
    with pytest.raises(raised, match=named):
        scanlist.write(target, **arguments)
    assert not target.exists()
    with pytest.raises(TypeError, match="write"):
        scanlist.write(42, **base_arguments())


def test_outputs_follow_the_export_rules(tmp_path):
    source = tmp_path / "in.scan"
    data = generated(181, 5, 4)
    source.write_bytes(data)
    # An existing file is replaced whole, as an export replaces one.
    target = tmp_path / "old.scan"
    target.write_bytes(b"old")
    opened(source).save(target)
    assert target.read_bytes() == data
    scanlist.write(target, parse(data)[2]["ranges"], angular_range=180, angular_resolution=1, unit=100)
    assert len(target.read_bytes()) == len(data)
    # Never the input, by any name; nothing changes.
    os.link(source, tmp_path / "link.scan")
    rec = opened(source)
    for onto in (source, tmp_path / "link.scan"):
        with pytest.raises(ValueError, match="is the input"):
            rec.save(onto)
        r = run(program("scantool"), "export", source, "-o", onto, "--format", "scan")
        assert r.returncode == 1 and b"is the input" in r.stderr, r.stderr
    assert source.read_bytes() == data
    # A folder is no file to write.
    with pytest.raises(OSError):
        scanlist.write(tmp_path, parse(data)[2]["ranges"], angular_range=180, angular_resolution=1, unit=100)
    # The scan format takes no other option, as the table says.
    r = run(program("scantool"), "export", source, "-o", tmp_path / "x.scan", "--decimals", "3")
    assert r.returncode == 2 and b"--decimals does not apply to scan" in r.stderr
    assert not (tmp_path / "x.scan").exists()
    with pytest.raises(ValueError, match="decimals"):
        rec.export(tmp_path / "x.scan", decimals=3)


def test_a_cut_tail_and_a_padded_scan(tmp_path):
    data = generated(181, 6, 5)
    size = 4 + 2 * 181
    # A few bytes after the last record are no scan: left out.
    short = data + b"\1\2\3"
    rec = opened(short)
    rec.save(tmp_path / "a.scan")
    assert (tmp_path / "a.scan").read_bytes() == data
    # A fragment the loader pads into a last scan is written whole, zeros and all.
    padded = data + data[12 + size:12 + 2 * size - 10]
    rec = opened(padded)
    assert rec.padded_scan
    rec.save(tmp_path / "b.scan")
    assert (tmp_path / "b.scan").read_bytes() == padded + bytes(10)


PATTERNS = [
    ("counter", [5, 6, 7, 8]),
    ("constant", [9, 9, 9, 9]),
    ("increasing", [1, 2, 5, 6]),
    ("other", [4, 3, 2, 1]),
    ("none", [7]),
]


@pytest.mark.parametrize("word,prefixes", PATTERNS, ids=[p[0] for p in PATTERNS])
def test_info_names_the_prefix_pattern(tmp_path, word, prefixes):
    target = tmp_path / "p.scan"
    scanlist.write(target, np.ones((len(prefixes), 181), np.int16), angular_range=180, angular_resolution=1,
                   unit=100, prefixes=prefixes)
    r = run(program("scantool"), "info", target)
    assert r.stdout.decode().splitlines()[-1] == "prefix_pattern: " + word
    assert opened(target).info()["prefix_pattern"] == word
