"""Runs of scans as Python slices, and the numbers, times and files a Python user passes.

Every method that takes a run is checked against rec[start:stop] and against scanlist's and
scantool's own output for the same scans (their --from/--to count both ends)."""
import datetime
import importlib.util
import io
import pydoc

import numpy as np
import pandas as pd
import pytest

import scanlist
from conftest import program, run
from test_against_scantool import same_bits as same, scantool_export

# (start, stop) of rec[start:stop] on the example's 300 scans: ends, negatives, clipping, empty runs.
RUNS = [(None, None), (0, 10), (5, None), (None, 5), (-3, None), (2, -2), (-10, -5), (8, 2), (0, 0),
        (290, 1000), (-1000, 3), (10 ** 20, None), (299, 300), (-1, None)]


def numbers_of(start, stop, count=300):
    return np.arange(count)[start:stop]


def scantool_bytes(tmp_path, path, name, *flags):
    return scantool_export(tmp_path, path, name, *flags).read_bytes()


@pytest.fixture(scope="module")
def whole(fixtures):
    rec = scanlist.open(fixtures["example"])
    return rec, rec.points(), rec.to_pandas()


@pytest.mark.parametrize("start,stop", RUNS)
def test_every_method_takes_the_scans_of_the_same_slice(fixtures, tmp_path, whole, start, stop):
    rec, points, frame = whole
    numbers = numbers_of(start, stop)
    assert np.array_equal(rec[start:stop], rec.ranges[numbers])
    for run_of in ({"start": start, "stop": stop}, {"start": slice(start, stop)}):
        got = rec.points(**run_of)
        assert same(got, points[start:stop]), run_of
        long = rec.to_pandas(**run_of)
        assert np.array_equal(long["scan"].unique(), numbers)
        assert np.array_equal(long["range"].to_numpy().reshape(-1, rec.point_count), rec[start:stop])
        pd.testing.assert_frame_equal(long, frame[frame["scan"].isin(numbers)].reset_index(drop=True))
        if importlib.util.find_spec("xarray"):
            array = rec.to_xarray(**run_of, range_m=True)
            assert np.array_equal(array["scan"], numbers)
            metres = rec.to_pandas(**run_of, range_m=True)["range_m"].to_numpy()
            assert np.array_equal(array.values.ravel(), metres, equal_nan=True)
    positional = rec.points(start, stop), rec.to_pandas(start, stop)
    assert same(positional[0], points[start:stop]) and np.array_equal(positional[1]["scan"].unique(), numbers)
    if len(numbers) == 0:
        for call in (lambda: rec.listing("rng", start, stop), lambda: rec.export(io.BytesIO(), "csv", start=start,
                                                                                 stop=stop)):
            with pytest.raises(scanlist.ScanFileError, match="no scan in"):
                call()
        return
    inclusive = ["--from", str(numbers[0]), "--to", str(numbers[-1])]
    for form in ("rng", "pt"):
        out = tmp_path / "l.txt"
        run(program("scanlist"), fixtures["example"], out, "-" + form, *inclusive[1::2])  # exits 1 as it always has
        assert rec.listing(form, start, stop) == out.read_bytes() == rec.listing(form, slice(start, stop))
    for format in ("csv", "npy") + (("mcap",) if "mcap" in scanlist.export_formats() else ()):
        into = io.BytesIO()
        rec.export(into, format, start=start, stop=stop)
        assert into.getvalue() == scantool_bytes(tmp_path, fixtures["example"], "x." + format, *inclusive), format


def test_the_old_names_and_a_bad_run_are_refused_naming_start_and_stop(fixtures):
    rec = scanlist.open(fixtures["example"])
    for call in (lambda: rec.points(first=1), lambda: rec.to_pandas(last=3), lambda: rec.listing("pt", first=0),
                 lambda: rec.export(io.BytesIO(), "csv", first=1, last=2)):
        with pytest.raises(TypeError, match=r"takes start and stop \(stop excluded, as rec\[start:stop\]\)"):
            call()
    with pytest.raises(TypeError, match="not both"):
        rec.points(slice(1, 2), 3)
    with pytest.raises(ValueError, match="step 1"):
        rec.points(slice(0, 10, 2))
    with pytest.raises(TypeError, match="^start is an int or None, not str$"):
        rec.points("1")


def test_numpy_numbers_and_whole_floats_are_counts(fixtures, tmp_path):
    rec = scanlist.open(fixtures["example"])
    assert same(rec.points(np.int64(2), np.uint8(5), max_range=np.int16(8191)), rec.points(2, 5, max_range=8191))
    assert same(rec.points(np.float32(2.0), np.float64(5.0)), rec.points(2, 5))
    assert rec.to_pandas(max_range=np.float32(8191), decimals=np.int8(2)).equals(rec.to_pandas(max_range=8191,
                                                                                               decimals=2))
    assert same(rec.no_return(np.int32(1000)), rec.no_return(1000))
    assert [len(b) for b in rec.iter_scans(np.int64(128))] == [128, 128, 44]
    expected = scantool_bytes(tmp_path, fixtures["example"], "a.csv", "--decimals", "5", "--max-range", "8191")
    into = io.BytesIO()
    rec.export(into, "csv", decimals=np.uint16(5), max_range=np.float32(8191.0))
    assert into.getvalue() == expected
    with pytest.raises(TypeError, match="^decimals is a whole number, not 2.5$"):
        rec.to_pandas(decimals=np.float32(2.5))


# start_time given as Python and numpy give a time, each the same stamp as scantool's --start-time.
START_TIMES = [
    (1700000000.25, "1700000000.25"),
    (np.float64(1700000000.25), "1700000000.25"),
    (1700000000, "1700000000"),
    (np.int64(1700000000), "1700000000"),
    (np.uint32(12), "12"),
    (0.1, "0.1"),
    (datetime.datetime(2023, 11, 14, 22, 13, 20, 250000), "1700000000.25"),  # naive: UTC
    (datetime.datetime(2023, 11, 15, 0, 13, 20, 250000, tzinfo=datetime.timezone(datetime.timedelta(hours=2))),
     "1700000000.25"),
    (np.datetime64("2023-11-14T22:13:20.250", "ms"), "1700000000.25"),
    (np.datetime64(1700000000250000001, "ns"), "1700000000.250000001"),
    (np.datetime64("2023-11-14", "D"), "1699920000"),
    (np.datetime64("1971", "Y"), str(365 * 86400)),
]


@pytest.mark.skipif("mcap" not in scanlist.export_formats(), reason="no MCAP export in this build")
def test_start_time_takes_seconds_datetimes_and_numpy_times(fixtures, tmp_path):
    rec = scanlist.open(fixtures["example"])
    for given, flag in START_TIMES:
        into = io.BytesIO()
        rec.export(into, "mcap", start=0, stop=3, start_time=given)
        expected = scantool_bytes(tmp_path, fixtures["example"], "t.mcap", "--start-time", flag, "--to", "2")
        assert into.getvalue() == expected, (given, flag)
    for bad, raised in ((np.datetime64("NaT"), ValueError), (float("nan"), ValueError), (True, TypeError),
                        (datetime.date(2023, 1, 1), TypeError)):
        with pytest.raises(raised, match="start_time"):
            rec.export(io.BytesIO(), "mcap", start_time=bad)


def test_a_text_file_is_refused_as_no_binary_file(fixtures, tmp_path):
    with builtins_open(fixtures["example"], "r") as text:
        with pytest.raises(TypeError, match="needs a binary file object"):
            scanlist.open(text)
    with builtins_open(fixtures["example"], "r", encoding="latin-1") as text:
        with pytest.raises(TypeError, match="needs a binary file object"):
            scanlist.open(text, mmap=True)
    rec = scanlist.open(fixtures["example"])
    with builtins_open(tmp_path / "out.csv", "w") as text:
        with pytest.raises(TypeError, match="needs a binary file object"):
            rec.export(text, "csv")
    assert (tmp_path / "out.csv").read_bytes() == b""


builtins_open = open


def test_the_namespace_holds_the_public_names_alone(fixtures):
    import scanlist.dask  # noqa: F401 - a submodule is an attribute too
    public = {n for n in dir(scanlist) if not n.startswith("_")} - {"dask"}
    assert public == set(scanlist.__all__)
    assert not {"Optional", "Union", "Iterator", "annotations", "TYPE_CHECKING"} & set(dir(scanlist))
    for name in scanlist.__all__:
        assert getattr(scanlist, name).__module__ == "scanlist", name


def test_a_recording_is_made_by_open_alone_and_says_what_it_holds(fixtures):
    with pytest.raises(TypeError, match=r"made by scanlist\.open\(\)"):
        scanlist.Recording(None)
    text = pydoc.render_doc(scanlist.Recording, renderer=pydoc.plaintext)
    assert "core" not in text and "start:stop" in text
    path = fixtures["example"]
    assert repr(scanlist.open(path)) == (f"<scanlist.Recording {path}: 300 scans of 361 beams, 180\u00b0 in steps "
                                         "of 0.5\u00b0, unit 100, loaded>")
    mapped = scanlist.open(path, mmap=True)
    assert repr(mapped).endswith("unit 100, a view of the file>") and mapped.scan_count == 300
    assert repr(scanlist.open(open(path, "rb").read())).startswith("<scanlist.Recording <memory>: 300 scans")
    mapped.close()
    assert repr(mapped) == "<scanlist.Recording closed>"
