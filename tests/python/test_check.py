"""scanlist.check: the findings of scantool check --json, for damaged copies of the example."""
import io
import json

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
