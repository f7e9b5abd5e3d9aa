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


def expected_frame(paths, **options):
    frames = []
    for path in paths:
        frame = scanlist.open(path).to_pandas(**options)
        frame.insert(0, "file", path)
        frames.append(frame)
    return pd.concat(frames, ignore_index=True)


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
