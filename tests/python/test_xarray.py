"""Recording.to_xarray against scantool's CSV and info, and scanlist.dask.read_xarray over many files."""
import json

import numpy as np
import pandas as pd
import pytest

import scanlist
from conftest import generated_values, program, run, scan_bytes
from http_servers import ranged_server

xr = pytest.importorskip("xarray")


def scantool_csv(tmp_path, path, *flags):
    out = tmp_path / "s.csv"
    done = run(program("scantool"), "export", path, "-o", out, "-q", "--range-m", *flags)
    assert done.returncode == 0, done.stderr
    return pd.read_csv(out, float_precision="round_trip")


@pytest.mark.parametrize("name", ["example", "fan181-unit16", "fan1440-unit1000"])
def test_to_xarray_holds_the_csvs_ranges_angles_and_the_headers_values(fixtures, tmp_path, name):
    path = fixtures[name]
    rec = scanlist.open(path)
    info = json.loads(run(program("scantool"), "info", "--json", path).stdout)
    for frame in ("listing", "ros"):
        for max_range in (None, 3000):
            flags = ["--frame", frame] + (["--max-range", str(max_range)] if max_range else [])
            csv = scantool_csv(tmp_path, path, *flags)
            shape = (rec.scan_count, rec.point_count)
            metres = csv["range_m"].to_numpy().reshape(shape)  # NaN where a beam has no return
            raw = np.where(np.isnan(metres), np.nan, csv["range"].to_numpy().reshape(shape))
            for range_m, expected in ((True, metres), (False, raw)):
                got = rec.to_xarray(frame=frame, max_range=max_range, range_m=range_m)
                assert got.dims == ("scan", "beam") and got.dtype == np.float64
                assert np.array_equal(got.values, expected, equal_nan=True), (frame, max_range, range_m)
                assert got.name == ("range_m" if range_m else "range")
                assert got.attrs["units"] == ("m" if range_m else "raw") and got.attrs["frame"] == frame
                assert np.array_equal(got["scan"], np.arange(rec.scan_count))
                assert np.array_equal(got["angle_deg"], csv["angle_deg"].to_numpy()[:rec.point_count])
                assert np.allclose(got["angle_rad"], np.radians(got["angle_deg"]), rtol=0, atol=1e-6)
                assert np.array_equal(got["angle_rad"], rec.angles(frame))
                for key in ("angular_range", "angular_resolution", "unit", "point_count"):
                    assert got.attrs[key] == info[key], key
                assert got.attrs["file"] == path and got.attrs.get("max_range") == max_range
    part = rec.to_xarray(-5, None)
    assert np.array_equal(part["scan"], np.arange(rec.scan_count)[-5:])
    assert np.array_equal(part.values, rec.to_xarray().values[-5:], equal_nan=True)
    with pytest.raises(ValueError, match="frame"):
        rec.to_xarray(frame="map")
    with pytest.raises(TypeError, match="start and stop"):
        rec.to_xarray(first=3)


@pytest.fixture(scope="module")
def one_fan(tmp_path_factory):
    """Five recordings of one fan (one with a short last record, one of no scan), one of another."""
    folder = tmp_path_factory.mktemp("fan")
    paths = []
    for k, scans in enumerate((7, 30, 0, 12, 25)):
        data = scan_bytes(180.0, 0.5, 100.0, generated_values(361, scans, 40 + k))
        path = folder / f"f{k}.scan"
        path.write_bytes(data[:-5] if k == 3 else data)
        paths.append(str(path))
    other = folder / "other.scan"
    other.write_bytes(scan_bytes(180.0, 1.0, 100.0, generated_values(181, 3, 9)))
    return folder, paths, str(other)


def concatenated(paths, **options):
    parts = []
    for path in paths:
        one = scanlist.open(path).to_xarray(**options)
        del one.attrs["file"]  # a coordinate of many files' scans instead
        parts.append(one.assign_coords(file=("scan", np.full(one.sizes["scan"], path, dtype=object))))
    return xr.concat(parts, dim="scan")


def test_read_xarray_is_the_files_to_xarray_one_after_another(one_fan):
    import scanlist.dask
    folder, paths, other = one_fan
    assert scanlist.open(paths[3]).padded_scan
    for per in (None, 1, 4, 100):
        for options in ({}, {"range_m": True, "frame": "ros", "max_range": 3000}):
            lazy = scanlist.dask.read_xarray(paths, scans_per_partition=per, **options)
            assert lazy.chunks is not None
            got = lazy.compute(scheduler="sync")
            expected = concatenated(paths, **options)
            xr.testing.assert_identical(got.drop_vars("file"), expected.drop_vars("file"))
            assert list(got["file"].values) == list(expected["file"].values)
    with pytest.raises(ValueError, match="other.scan: another fan"):
        scanlist.dask.read_xarray(paths + [other])
    bad = folder / "bad.scan"
    bad.write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(64))  # a picture, which the loader names
    with pytest.warns(scanlist.dask.SkippedFilesWarning, match="bad.scan"):
        got = scanlist.dask.read_xarray([paths[0], str(bad), paths[1]], on_error="skip")
    xr.testing.assert_identical(got.compute(scheduler="sync").drop_vars("file"),
                                concatenated(paths[:2]).drop_vars("file"))


def test_read_xarray_reads_the_headers_alone_until_computed(one_fan):
    import scanlist.dask
    folder, paths, _ = one_fan
    with ranged_server(folder) as server:
        urls = [f"{server.url}/f{k}.scan" for k in range(len(paths))]
        lazy = scanlist.dask.read_xarray(urls, scans_per_partition=8)
        record = 4 + 2 * 361
        # Each header, the short file's header and record 0 and its tail (a record 5 bytes short),
        # and the first file's header and record 0 again for the fan's angles: no scan.
        header_reads = sum(n for _, _, n, _ in server.sent)
        assert header_reads == 12 * (len(urls) + 1) + 2 * (12 + record) + record - 5
        got = lazy.compute(scheduler="sync")
    xr.testing.assert_identical(got.drop_vars("file"), concatenated(paths).drop_vars("file"))
    assert list(got["file"].values[:7]) == [urls[0]] * 7
