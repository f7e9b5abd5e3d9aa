"""scanlist (Python) against the scantool and scanlist programs of the same build, on the bundled
example and generated 181-, 361-, 401- and 1440-beam files at units 16, 100 and 1000."""
import io
import shutil

import numpy as np
import pandas as pd
import pytest

import scanlist
from conftest import program, run

NAMES = ["example"] + [f"fan{b}-unit{u}" for b in (181, 361, 401, 1440) for u in (16, 100, 1000)]


def same_bits(a, b):
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


def scantool_export(tmp_path, path, name, *options):
    out = tmp_path / name
    done = run(program("scantool"), "export", path, "-o", out, "-q", *options)
    assert done.returncode == 0, done.stderr
    return out


@pytest.mark.parametrize("name", NAMES)
def test_ranges_and_points_equal_its_npy(fixtures, tmp_path, name):
    path = fixtures[name]
    rec = scanlist.open(path)
    assert same_bits(np.ascontiguousarray(rec.ranges), np.load(scantool_export(tmp_path, path, "r.npy")))
    for frame in ("listing", "ros"):
        for no_return in ("nan", "zero"):
            for max_range in (None, 8191, 1000):
                options = ["--points", "--frame", frame, "--no-return", no_return]
                if max_range:
                    options += ["--max-range", str(max_range)]
                expected = np.load(scantool_export(tmp_path, path, "p.npy", *options))
                got = rec.points(frame=frame, no_return=no_return, max_range=max_range)
                assert same_bits(got, expected), (frame, no_return, max_range)
    # A run of scans, as --from and --to choose it.
    expected = np.load(scantool_export(tmp_path, path, "p.npy", "--points", "--from", "2", "--to", "4"))
    assert same_bits(rec.points(2, 5), expected)


CSV_OPTIONS = [
    ({}, []),
    ({"skip_no_return": True}, ["--skip-zero"]),
    ({"max_range": 8191, "no_return": "zero"}, ["--max-range", "8191", "--no-return", "zero"]),
    ({"frame": "ros", "range_m": True, "max_range": 3000}, ["--frame", "ros", "--range-m", "--max-range", "3000"]),
    ({"decimals": 17}, ["--decimals", "17"]),
    # Past --max-range kept as zero: range_m 0, as the CSV writes it.
    ({"range_m": True, "max_range": 3000, "no_return": "zero"}, ["--range-m", "--max-range", "3000", "--no-return", "zero"]),
    ({"decimals": 1, "start": 3, "stop": 6}, ["--decimals", "1", "--from", "3", "--to", "5"]),
]


@pytest.mark.parametrize("name", ["example", "fan181-unit16", "fan401-unit1000", "fan1440-unit100"])
def test_to_pandas_equals_read_csv(fixtures, tmp_path, name):
    rec = scanlist.open(fixtures[name])
    for options, flags in CSV_OPTIONS:
        csv = scantool_export(tmp_path, fixtures[name], "s.csv", *flags)
        expected = pd.read_csv(csv, float_precision="round_trip")
        # Whole degrees read back as integers; the frame keeps its float64 column.
        expected["angle_deg"] = expected["angle_deg"].astype("float64")
        got = rec.to_pandas(**options)
        pd.testing.assert_frame_equal(got, expected, check_exact=True), options


EXPORTS = [
    ("csv", {}, []),
    ("csv", {"skip_zero": True, "decimals": 5}, ["--skip-zero", "--decimals", "5"]),
    ("csv", {"range_m": True, "frame": "ros", "max_range": 8191, "no_return": "zero"},
     ["--range-m", "--frame", "ros", "--max-range", "8191", "--no-return", "zero"]),
    ("npy", {}, []),
    ("npy", {"max_range": 8191}, ["--max-range", "8191"]),
    ("npy", {"points": True, "frame": "ros", "no_return": "zero"}, ["--points", "--frame", "ros", "--no-return", "zero"]),
    ("ply", {}, []),
    ("ply", {"keep_zero": True, "max_range": 8191, "frame": "ros"}, ["--keep-zero", "--max-range", "8191", "--frame", "ros"]),
    ("pcd", {}, []),
    ("pcd", {"keep_no_return": True, "no_return": "zero"}, ["--keep-zero", "--no-return", "zero"]),
    ("mcap", {}, []),
    ("mcap", {"rate": 4.5, "start_time": "1700000000.25", "frame_id": "base_laser", "topic": "/front/scan",
              "compression": "lz4", "start": 1, "stop": 6},
     ["--rate", "4.5", "--start-time", "1700000000.25", "--frame-id", "base_laser", "--topic", "/front/scan",
      "--compression", "lz4", "--from", "1", "--to", "5"]),
    ("mcap", {"compression": "zstd", "compression_level": 9, "max_range": 8191},
     ["--compression", "zstd", "--compression-level", "9", "--max-range", "8191"]),
    ("mcap", {"compression": "none", "start_time": 12}, ["--compression", "none", "--start-time", "12"]),
    ("mcap", {"cloud": True, "start": 3, "stop": 40}, ["--cloud", "--from", "3", "--to", "39"]),
    ("mcap", {"cloud": True, "cloud_topic": "/points", "compression": "none", "max_range": 8191, "tf": False},
     ["--cloud", "--cloud-topic", "/points", "--compression", "none", "--max-range", "8191", "--no-tf"]),
    ("bag", {}, []),
    ("bag", {"compression": "bz2", "cloud": True, "start": 2, "stop": 41},
     ["--compression", "bz2", "--cloud", "--from", "2", "--to", "40"]),
    ("bag", {"compression": "lz4", "cloud": True, "cloud_topic": "/points", "max_range": 8191, "rate": 4.5,
             "start_time": 12, "frame_id": "base_laser", "topic": "/front/scan"},
     ["--compression", "lz4", "--cloud", "--cloud-topic", "/points", "--max-range", "8191", "--rate", "4.5",
      "--start-time", "12", "--frame-id", "base_laser", "--topic", "/front/scan"]),
]


@pytest.mark.parametrize("name", ["example", "fan361-unit100", "fan1440-unit16"])
def test_export_bytes_equal_its_files(fixtures, tmp_path, name):
    path = fixtures[name]
    rec = scanlist.open(path)
    formats = scanlist.export_formats()
    for format, options, flags in EXPORTS:
        if format not in formats:
            continue
        expected = scantool_export(tmp_path, path, "x." + format, *flags).read_bytes()
        target = tmp_path / ("mine." + format)
        rec.export(target, **options)
        assert target.read_bytes() == expected, (format, options)
        into = io.BytesIO()
        rec.export(into, format, **options)
        assert into.getvalue() == expected, (format, options)


@pytest.mark.parametrize("name", ["example", "fan181-unit1000", "fan401-unit16"])
def test_listing_equals_scanlists_output(fixtures, tmp_path, name):
    path = fixtures[name]
    rec = scanlist.open(path)
    for form in ("pt", "rng"):
        for numbers in ([], ["2", "5"], ["0", "99999"]):
            out = tmp_path / "l.txt"
            run(program("scanlist"), path, out, "-" + form, *numbers)
            start, stop = (int(numbers[0]), int(numbers[1]) + 1) if numbers else (None, None)
            assert rec.listing(form, start, stop) == out.read_bytes(), (form, numbers)


def test_info_is_scantools_json(fixtures):
    import json
    for name in ("example", "fan181-unit16"):
        done = run(program("scantool"), "info", "--json", fixtures[name])
        assert scanlist.info(fixtures[name]) == json.loads(done.stdout)
    # Bytes are named as standard input is.
    data = open(fixtures["example"], "rb").read()
    done = run(program("scantool"), "info", "--json", "-", stdin=data)
    assert scanlist.info(data) == json.loads(done.stdout)


def test_an_option_the_format_does_not_take_is_refused_naming_pythons_parameters(fixtures, tmp_path):
    rec = scanlist.open(fixtures["example"])
    with pytest.raises(ValueError, match=r"^points does not apply to csv \(only to npy\)$"):
        rec.export(tmp_path / "a.csv", points=True)
    with pytest.raises(ValueError, match="^frame applies to npy only with points$"):
        rec.export(tmp_path / "a.npy", frame="ros")
    with pytest.raises(scanlist.ScanFileError, match=r"no scan in \[400:\]: the file holds 300 scans"):
        rec.export(tmp_path / "a.csv", start=400)
    assert not (tmp_path / "a.csv").exists()


def test_to_pandas_of_a_run_large_enough_for_threads(tmp_path):
    """1,152,000 beams: the frame is filled by several threads, each its own scans."""
    from conftest import generated_values, scan_bytes
    path = tmp_path / "threads.scan"
    path.write_bytes(scan_bytes(359.75, 0.25, 16.0, generated_values(1440, 800, 77)))
    rec = scanlist.open(path)
    for options, flags in (({}, []), ({"skip_no_return": True, "range_m": True, "max_range": 8191},
                                      ["--skip-zero", "--range-m", "--max-range", "8191"])):
        csv = scantool_export(tmp_path, path, "t.csv", *flags)
        expected = pd.read_csv(csv, float_precision="round_trip")
        pd.testing.assert_frame_equal(rec.to_pandas(**options), expected, check_exact=True)


def test_a_failed_write_raises_and_leaves_nothing(fixtures, tmp_path):
    rec = scanlist.open(fixtures["example"])
    with pytest.raises(FileNotFoundError) as caught:
        rec.export(tmp_path / "missing" / "a.csv")
    assert caught.value.filename == str(tmp_path / "missing" / "a.csv")
    assert caught.value.reason == "cannot create: No such file or directory"

    class Refusing(io.RawIOBase):
        def writable(self):
            return True

        def write(self, data):
            raise OSError(28, "No space left on device")
    with pytest.raises(OSError, match="No space left"):
        rec.export(Refusing(), "npy")
    target = tmp_path / "kept.npy"
    target.write_bytes(b"old")
    with pytest.raises(ValueError):
        rec.export(target, compression="lz4")  # npy takes no MCAP option: nothing written
    assert target.read_bytes() == b"old"


@pytest.mark.skipif("mcap" not in scanlist.export_formats(), reason="no mcap export in this build")
def test_ros_options_and_stamps_give_scantools_bytes(fixtures, tmp_path):
    # The transform, its parent, and each scan's own time: scantool's
    # --stamps file and export(stamps=...) alike, and a rosbag2 folder.
    path = fixtures["example"]
    rec = scanlist.open(path)
    stamps = [1700000000 + 0.25 * k + (3.0 if k > 5 else 0.0) for k in range(20)]
    stamps_file = tmp_path / "stamps.txt"
    stamps_file.write_text("".join(f"{t:.9f}\n" for t in stamps))
    ros = ["--from", "10", "--to", "29", "--parent-frame", "base_footprint",
           "--laser-pose", "0.2,0,0.3,0,0,1.5"]
    expected = scantool_export(tmp_path, path, "s.mcap", *ros, "--stamps", stamps_file).read_bytes()
    got = tmp_path / "p.mcap"
    rec.export(got, start=10, stop=30, parent_frame="base_footprint", laser_pose=[0.2, 0, 0.3, 0, 0, 1.5],
               stamps=np.array(stamps))
    assert got.read_bytes() == expected
    for flags, options in (["--no-tf"], {"tf": False}), (["--cloud", "--to", "50"], {"cloud": True, "stop": 51}):
        bag = scantool_export(tmp_path, path, "bag", "--format", "rosbag2", *flags)
        mine = tmp_path / "pybag"
        rec.export(mine, "rosbag2", **options)
        assert (mine / "pybag_0.mcap").read_bytes() == (bag / "bag_0.mcap").read_bytes()
        assert (mine / "metadata.yaml").read_text() == \
            (bag / "metadata.yaml").read_text().replace("bag_0.mcap", "pybag_0.mcap")
        shutil.rmtree(bag)
        shutil.rmtree(mine)
    with pytest.raises(ValueError, match="^stamps: 19 stamps for a run of 20 scans"):
        rec.export(tmp_path / "q.mcap", start=10, stop=30, stamps=stamps[:19])
    assert not (tmp_path / "q.mcap").exists()
