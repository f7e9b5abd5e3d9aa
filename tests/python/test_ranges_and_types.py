"""Runs of scans as Python slices.

Every method that takes a run is checked against rec[start:stop] and against scanlist's and
scantool's own output for the same scans (their --from/--to count both ends)."""
import io

import numpy as np
import pandas as pd
import pytest

import scanlist
from conftest import program, run

# (start, stop) of rec[start:stop] on the example's 300 scans: ends, negatives, clipping, empty runs.
RUNS = [(None, None), (0, 10), (5, None), (None, 5), (-3, None), (2, -2), (-10, -5), (8, 2), (0, 0),
        (290, 1000), (-1000, 3), (10 ** 20, None), (299, 300), (-1, None)]


def numbers_of(start, stop, count=300):
    return np.arange(count)[start:stop]


def same(a, b):
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


def scantool_bytes(tmp_path, path, name, *flags):
    out = tmp_path / name
    done = run(program("scantool"), "export", path, "-o", out, "-q", *flags)
    assert done.returncode == 0, done.stderr
    return out.read_bytes()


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
