"""scanlist.check: the findings of scantool check --json, for damaged copies of the example."""
import io
import json

import numpy as np
import pytest

import scanlist

from conftest import program, run

RECORD = 726  # the example's 361 beams


def damaged(example: bytes):
    at = 12 + 101 * RECORD  # record 101: scan 100
    zeroed = bytearray(example)
    zeroed[at:at + 10 * RECORD] = bytes(10 * RECORD)
    return {
        "inserted": example[:at + 50] + b"\x01\x02" + example[at + 50:],
        "lost": example[:at + 50] + example[at + 53:],
        "joined": example[:at] + example,
        "zeroed": bytes(zeroed),
        "cut": example[:at + 100],
        "intact": example,
    }


def test_check_gives_what_scantool_check_json_gives(fixtures, tmp_path):
    scantool = program("scantool")
    example = open(fixtures["example"], "rb").read()
    for name, data in damaged(example).items():
        path = tmp_path / f"{name}.scan"
        path.write_bytes(data)
        for strict in (False, True):
            args = [scantool, "check", "--json", path] + (["--strict"] if strict else [])
            said = json.loads(run(*args).stdout)["findings"]
            for source in (path, data, io.BytesIO(data)):
                found = scanlist.check(source, strict=strict)
                assert [f._asdict() for f in found] == said, (name, strict)
    found = scanlist.check(tmp_path / "inserted.scan")
    assert (found[0].level, found[0].kind, found[0].offset, found[0].scan, found[0].size) == \
        ("FAIL", "inserted", 12 + 101 * RECORD, 100, 2)
    assert scanlist.check(tmp_path / "intact.scan", max_range=8191) == []
    with pytest.raises(ValueError):
        scanlist.check(example, max_range=40000)


def test_recover_keeps_the_original_minus_the_damaged_scans(fixtures, tmp_path):
    """scantool recover's output, scan by scan through the module: the original's scans but the damaged."""
    scantool = program("scantool")
    example = open(fixtures["example"], "rb").read()
    with scanlist.open(example, strict=False) as rec:
        original = rec.ranges.copy()
    lost_scans = {"inserted": [100], "lost": [100], "zeroed": list(range(100, 110)), "cut": list(range(100, 300)),
                  "intact": []}
    for name, data in damaged(example).items():
        path, out = tmp_path / f"{name}.scan", tmp_path / f"{name}-fixed.scan"
        path.write_bytes(data)
        done = run(scantool, "recover", path, "-o", out, "--report", tmp_path / f"{name}.json")
        report = json.loads((tmp_path / f"{name}.json").read_text())
        assert sum(p["size"] for p in report["pieces"]) == len(data)
        if name == "joined":  # one recording of both, without the inner header
            assert done.returncode == 0
            with scanlist.open(out, strict=False) as rec:
                expected = np.concatenate([original[:100], original[-1:] * 0 + example_record0(example),
                                           original])
                np.testing.assert_array_equal(rec.ranges, expected)
            continue
        assert done.returncode == (0 if name == "intact" else 3), (name, done.stderr)
        keep = [s for s in range(len(original)) if s not in lost_scans[name]]
        with scanlist.open(out, strict=False) as rec:
            np.testing.assert_array_equal(rec.ranges, original[keep])
        if name == "intact":
            assert out.read_bytes() == example
    # Never over the input: refused, the input as it was.
    intact = tmp_path / "intact.scan"
    done = run(scantool, "recover", intact, "-o", intact)
    assert done.returncode == 1 and b"is the input" in done.stderr
    assert intact.read_bytes() == example


def example_record0(example: bytes):
    """The ranges of the example's record 0, which the joined copy brings in as a scan."""
    return np.frombuffer(example, dtype="<i2", count=361, offset=12 + 4)
