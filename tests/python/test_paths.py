"""Outputs and their paths: a recording never writes over the file it came from."""
import os

import pytest

import scanlist
from conftest import generated_values, scan_bytes


@pytest.fixture
def recording_file(tmp_path):
    path = tmp_path / "in.scan"
    path.write_bytes(scan_bytes(180.0, 1.0, 100.0, generated_values(181, 9, 7)))
    (tmp_path / "d").mkdir()
    os.symlink("../in.scan", tmp_path / "d" / "link.scan")
    os.link(path, tmp_path / "hard.scan")
    return path


def _from_file_object(path, mmap):
    with open(path, "rb") as f:
        return scanlist.open(f, mmap=mmap)


def _sources(path):
    """Every way open() takes the file: by path or file object, loaded or mapped."""
    yield "path", lambda: scanlist.open(path)
    yield "path-mmap", lambda: scanlist.open(path, mmap=True)
    yield "str-mmap", lambda: scanlist.open(str(path), mmap=True)
    yield "file", lambda: _from_file_object(path, False)
    yield "file-mmap", lambda: _from_file_object(path, True)


@pytest.mark.parametrize("spelling", ["in.scan", "d/../in.scan", "d/link.scan", "hard.scan"])
@pytest.mark.parametrize("source", [name for name, _ in _sources("")])
def test_an_export_over_its_input_is_a_value_error_and_writes_nothing(recording_file, source, spelling):
    folder = recording_file.parent
    original = recording_file.read_bytes()
    before = sorted(os.listdir(folder))
    make = dict(_sources(recording_file))[source]
    with make() as rec:
        for fmt in ("csv", "npy"):
            with pytest.raises(ValueError, match=r"is the input .*; nothing written") as raised:
                rec.export(folder / spelling, format=fmt)
            assert str(raised.value).startswith(str(folder / spelling) + ": ")
    assert recording_file.read_bytes() == original
    assert sorted(os.listdir(folder)) == before


def test_another_file_is_written(recording_file, tmp_path):
    (tmp_path / "copy.scan").write_bytes(recording_file.read_bytes())
    for mmap in (False, True):
        with scanlist.open(recording_file, mmap=mmap) as rec:
            rec.export(tmp_path / "copy.scan", format="csv")
        assert (tmp_path / "copy.scan").read_bytes().startswith(b"scan,beam,")
