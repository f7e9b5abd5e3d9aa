"""scanlist.dask on a distributed LocalCluster of two worker processes."""
import numpy as np
import pandas as pd
import pytest

import scanlist
from conftest import generated_values, scan_bytes

pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")


@pytest.fixture(scope="module")
def twenty_files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("many")
    paths = []
    for k in range(20):
        path = folder / f"run{k:02d}.scan"
        beams = (181, 361)[k % 2]
        path.write_bytes(scan_bytes(180.0, 180.0 / (beams - 1), 100.0, generated_values(beams, 5 + k, k)))
        paths.append(str(path))
    return folder, paths


def expected_frame(paths, categories=None, **options):
    """Each file's to_pandas with its file column (categorical: the files read), one after another."""
    frames = []
    for path in paths:
        frame = scanlist.open(path).to_pandas(**options)
        frame.insert(0, "file", path)
        frames.append(frame)
    whole = pd.concat(frames, ignore_index=True)
    whole["file"] = pd.Categorical(whole["file"], categories=list(categories or paths))
    return whole


def test_a_local_cluster_gives_the_concatenation(twenty_files):
    import scanlist.dask
    folder, paths = twenty_files
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                  dashboard_address=None) as cluster, distributed.Client(cluster):
        frame = scanlist.dask.read(str(folder / "*.scan"), max_range=8191)
        assert frame.npartitions == 20
        got = frame.compute().reset_index(drop=True)
        pd.testing.assert_frame_equal(got, expected_frame(paths, max_range=8191), check_exact=True)
        blocks = scanlist.dask.read(paths, scans_per_partition=4, skip_no_return=True)
        assert blocks.npartitions > 20
        got = blocks.compute().reset_index(drop=True)
        pd.testing.assert_frame_equal(got, expected_frame(paths, skip_no_return=True), check_exact=True)
        infos = scanlist.dask.bag(paths).compute()
        assert [i["scan_count"] for i in infos] == [5 + k for k in range(20)]


@pytest.fixture(scope="module")
def odd_files(tmp_path_factory):
    """A last record 4 bytes short (padded into a last scan), no scan, no scan and a fragment, and a plain file."""
    folder = tmp_path_factory.mktemp("odd")
    plain = scan_bytes(180.0, 0.5, 100.0, generated_values(361, 23, 3))
    files = {
        "short-last-record": plain[:-4],
        "no-scan": plain[:12 + 4 + 2 * 361],
        "no-scan-and-a-fragment": plain[:12 + 4 + 2 * 361 + 10],
        "plain": plain,
    }
    paths = []
    for name, data in files.items():
        path = folder / f"{name}.scan"
        path.write_bytes(data)
        paths.append(str(path))
    return paths


@pytest.mark.parametrize("scans_per_partition", [None, 1, 5, 22, 23, 100])
def test_each_file_gives_the_rows_of_its_to_pandas(odd_files, scans_per_partition):
    import scanlist.dask
    short, no_scan, no_scan_fragment, plain = odd_files
    with scanlist.open(short) as rec:
        assert rec.padded_scan and rec.scan_count == 23
    for options in ({}, {"skip_no_return": True, "range_m": True}):
        frame = scanlist.dask.read(odd_files, scans_per_partition=scans_per_partition, **options)
        got = frame.compute(scheduler="sync").reset_index(drop=True)
        pd.testing.assert_frame_equal(got, expected_frame(odd_files, **options), check_exact=True)
        if not options:
            rows = got.groupby("file").size()
            assert rows[short] == 23 * 361 and rows[plain] == 23 * 361
            assert rows[no_scan] == 0 and rows[no_scan_fragment] == 0
        # A file of no scan alone: one empty partition of the columns.
        empty = scanlist.dask.read(no_scan, scans_per_partition=scans_per_partition, **options)
        assert empty.npartitions == 1
        alone = empty.compute(scheduler="sync")
        assert len(alone) == 0 and list(alone.columns) == list(expected_frame([no_scan], **options).columns)


def test_a_bag_sees_the_recording_open_gives(odd_files):
    import scanlist.dask
    infos = scanlist.dask.bag(odd_files).compute(scheduler="sync")
    assert infos == [scanlist.info(path) for path in odd_files]
    assert [i["scan_count"] for i in infos] == [23, 0, 0, 23]


def test_the_index_is_the_scan_or_the_file_and_the_scan(twenty_files):
    import scanlist.dask
    folder, paths = twenty_files
    expected = expected_frame(paths[:4])
    for per in (None, np.int64(3)):
        by_scan = scanlist.dask.read(paths[:4], scans_per_partition=per, index="scan").compute(scheduler="sync")
        pd.testing.assert_frame_equal(by_scan, expected.set_index("scan"), check_exact=True)
        both = scanlist.dask.read(paths[:4], scans_per_partition=per, index=("file", "scan"))
        got = both.compute(scheduler="sync")
        assert got.index.names == ["file", "scan"]
        pd.testing.assert_frame_equal(got, expected.set_index(["file", "scan"]), check_exact=True)
        assert got.loc[(paths[2], 4)].shape == (181, 5)  # scan 4 of the third file: its 181 beams
    for bad in ({"index": "beam"}, {"on_error": "ignore"}, {"scans_per_partition": 0}):
        with pytest.raises(ValueError):
            scanlist.dask.read(paths, **bad)


def test_on_error_skip_leaves_out_the_files_that_cannot_be_read_and_names_them(twenty_files, tmp_path):
    import scanlist.dask
    folder, paths = twenty_files
    foreign = tmp_path / "foreign.scan"
    foreign.write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(100))
    short = tmp_path / "short.scan"
    short.write_bytes(b"\x00\x00")
    missing = str(tmp_path / "missing.scan")
    given = [paths[0], str(foreign), paths[1], missing, str(short), paths[2]]
    for per in (None, 2):
        with pytest.warns(scanlist.dask.SkippedFilesWarning) as caught:
            frame = scanlist.dask.read(given, on_error="skip", scans_per_partition=per)
        (warning,) = caught
        skipped = dict(warning.message.skipped)
        assert list(skipped) == [str(foreign), missing, str(short)]
        assert all(reason and name in str(warning.message) for name, reason in skipped.items())
        got = frame.compute(scheduler="sync").reset_index(drop=True)
        pd.testing.assert_frame_equal(got, expected_frame(paths[:3]), check_exact=True)
        with pytest.raises((OSError, ValueError)):
            scanlist.dask.read(given, scans_per_partition=per).compute(scheduler="sync")


def test_a_file_that_fails_when_its_part_is_read_is_an_empty_part_with_a_warning(tmp_path):
    import scanlist.dask
    paths = []
    for k in range(3):
        path = tmp_path / f"r{k}.scan"
        path.write_bytes(scan_bytes(180.0, 1.0, 100.0, generated_values(181, 4, k)))
        paths.append(str(path))
    frame = scanlist.dask.read(paths, on_error="skip")
    (tmp_path / "r1.scan").unlink()  # gone after the graph was made
    with pytest.warns(scanlist.dask.SkippedFilesWarning, match="r1.scan"):
        got = frame.compute(scheduler="sync").reset_index(drop=True)
    expected = expected_frame([paths[0], paths[2]], categories=paths)
    pd.testing.assert_frame_equal(got, expected, check_exact=True)
