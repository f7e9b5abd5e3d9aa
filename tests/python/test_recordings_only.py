"""Only recordings open: what is no scan file raises ScanFileError with the reason; strict=False opens it."""
import io
import warnings
import os
import struct

import numpy as np
import pytest

import scanlist

from conftest import scan_bytes


def foreign_inputs(example, tmp_path):
    """(what, bytes, part of the reason) of inputs that are no recording."""
    with scanlist.open(example) as rec:
        exported = {}
        for fmt in ("npy", "ply", "mcap"):
            out = io.BytesIO()
            rec.export(out, fmt, stop=4)
            exported[fmt] = out.getvalue()
    rng = np.random.default_rng(27)
    return [
        ("text", b"These are my notes about the run\nline two\nline three\n", "not a scan file: angular_range"),
        ("npy", exported["npy"], "not a scan file"),
        ("ply", exported["ply"], "not a scan file"),
        ("mcap", exported["mcap"], "not a scan file"),
        ("zeros", bytes(4096), "the header gives no beam count"),
        ("random", rng.integers(0, 256, 5000, dtype=np.uint8).tobytes(), ""),
        ("NaN unit", struct.pack("<fff", 180, 0.5, float("nan")) + bytes(2000), "the header's unit is nan"),
        ("odd step", scan_bytes(180, 0.7, 100, np.ones((3, 258))), "does not divide the range into whole steps"),
    ]


@pytest.mark.parametrize("how", ["path", "bytes", "mmap", "file object"])
def test_what_is_no_recording_is_refused(fixtures, tmp_path, how):
    for what, data, reason in foreign_inputs(fixtures["example"], tmp_path):
        path = tmp_path / f"{what}.bin"
        path.write_bytes(data)
        source = {"path": str(path), "bytes": data, "mmap": str(path), "file object": io.BytesIO(data)}[how]
        with pytest.raises(scanlist.ScanFileError) as raised:
            scanlist.open(source, mmap=how == "mmap")
        assert reason in raised.value.reason, (what, raised.value.reason)


def test_strict_false_opens_a_header_no_scanner_has(tmp_path):
    values = np.arange(15, dtype=np.int16).reshape(3, 5)
    data = scan_bytes(400, 100, 10, values)  # a fan of 400 degrees: 5 beams
    path = tmp_path / "odd.scan"
    path.write_bytes(data)
    with pytest.raises(scanlist.ScanFileError) as raised:
        scanlist.open(path)
    assert str(raised.value) == (f"{path}: not a scan file: angular_range 400 is outside 0 to 360 degrees; "
                                 "strict=False opens it anyway")
    assert raised.value.filename == str(path)
    for source, mmap in ((path, False), (path, True), (data, False)):
        with scanlist.open(source, mmap=mmap, strict=False) as rec:
            np.testing.assert_array_equal(rec.ranges, values)
    assert scanlist.info(path)["scan_count"] == 3  # info describes it, as scantool info does


def test_a_bytes_path_is_contents_and_said_to_be(fixtures, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "run.scan").write_bytes(open(fixtures["example"], "rb").read())
    for name in (b"run.scan", b"a-longer-name-of-a-run.scan"):
        if name != b"run.scan":
            (tmp_path / os.fsdecode(name)).write_bytes(open(fixtures["example"], "rb").read())
        with pytest.raises(scanlist.ScanFileError) as raised:
            scanlist.open(name)
        assert f"give the path {os.fsdecode(name)!r} as str" in raised.value.reason
    assert scanlist.open("run.scan").scan_count == 300


def test_what_check_finds_is_a_scan_warning_and_strict_raises(fixtures, tmp_path):
    whole = open(fixtures["example"], "rb").read()
    cut = tmp_path / "cut.scan"
    cut.write_bytes(whole[:100000])  # 526 bytes of a record past the last whole one
    tail = "526 bytes after the last whole record are ignored"
    pile = "the greatest reading 8191 is held by 55 beams"
    for source, texts in ((str(cut), [tail, pile]), (whole[:100000], [tail, pile])):
        with pytest.warns(scanlist.ScanWarning) as said:
            scanlist.open(source)
        messages = [str(w.message) for w in said]
        assert len(messages) == 2, messages
        for message, text in zip(messages, texts):
            assert text in message
        with pytest.raises(scanlist.ScanFileError) as raised:
            scanlist.open(source, strict=True)
        assert tail in raised.value.reason and pile in raised.value.reason
    with pytest.warns(scanlist.ScanWarning) as said:
        scanlist.open(cut, mmap=True)  # a mapped file is not read: its tail alone
    assert [str(w.message) for w in said] == [f"{cut}: {tail}"]
    # A recording with nothing to say opens in silence, strict or not.
    clean = scan_bytes(180, 0.5, 100, np.arange(30, 30 + 5 * 361, dtype=np.int16).reshape(5, 361))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        scanlist.open(clean, strict=True).close()
        scanlist.open(clean).close()
