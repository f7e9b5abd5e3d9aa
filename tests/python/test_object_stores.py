"""URLs that fsspec opens: memory://, and loopback HTTP servers (python3 -m http.server, and one that
takes Range requests and counts what it sends), against the same files read from local paths."""

import numpy as np
import pandas as pd
import pytest

import scanlist
from conftest import generated_values, scan_bytes
from http_servers import plain_server, ranged_server

fsspec = pytest.importorskip("fsspec")


@pytest.fixture(scope="module")
def folder(tmp_path_factory, fixtures):
    """20 recordings of 181 and 361 beams (one with a short last record) and a file that is none."""
    folder = tmp_path_factory.mktemp("served")
    for k in range(20):
        beams = (181, 361)[k % 2]
        data = scan_bytes(180.0, 180.0 / (beams - 1), 100.0, generated_values(beams, 5 + 3 * k, k))
        (folder / f"run{k:02d}.scan").write_bytes(data[:-3] if k == 7 else data)
    (folder / "bad.scan").write_bytes(b"PAR1" + bytes(range(200)))
    (folder / "big.scan").write_bytes(open(fixtures["example"], "rb").read())
    return folder


def local(folder, count=20):
    return [str(folder / f"run{k:02d}.scan") for k in range(count)]


def same_frames(got, expected, names):
    """Equal but for the file column, whose values (and categories) are renamed by names."""
    got = got.reset_index(drop=True)
    expected = expected.reset_index(drop=True)
    assert list(got["file"].cat.categories) == [names[c] for c in expected["file"].cat.categories]
    got["file"] = got["file"].astype(str)
    expected["file"] = expected["file"].astype(str).map(names)
    pd.testing.assert_frame_equal(got, expected, check_exact=True)


def test_a_memory_url_reads_as_its_local_file(folder, fixtures):
    import scanlist.dask
    data = open(fixtures["example"], "rb").read()
    for k, path in enumerate(local(folder, 4)):
        with fsspec.open(f"memory://bucket/r{k}.scan", "wb") as f:
            f.write(open(path, "rb").read())
    with fsspec.open("memory://bucket/x.scan", "wb") as f:
        f.write(data)
    rec, here = scanlist.open("memory://bucket/x.scan"), scanlist.open(data)
    assert np.array_equal(rec.ranges, here.ranges) and rec.path == "memory://bucket/x.scan"
    viewed = scanlist.open("memory://bucket/x.scan", mmap=True)
    assert viewed.mmap and [len(b) for b in viewed.iter_scans(128)] == [128, 128, 44]
    assert np.array_equal(np.concatenate(list(viewed.iter_scans(7))), here.ranges)
    assert np.array_equal(viewed.points(3, 9), here.points(3, 9), equal_nan=True)
    info = scanlist.info("memory://bucket/x.scan")
    assert info == dict(scanlist.info(data), file="memory://bucket/x.scan")
    names = {path: f"memory://bucket/r{k}.scan" for k, path in enumerate(local(folder, 4))}
    for per in (None, 2):
        same_frames(scanlist.dask.read("memory://bucket/r*.scan", scans_per_partition=per).compute(scheduler="sync"),
                    scanlist.dask.read(local(folder, 4), scans_per_partition=per).compute(scheduler="sync"), names)
    with pytest.raises(FileNotFoundError):
        scanlist.open("memory://bucket/none.scan")
    with pytest.raises(ValueError, match="storage_options apply to a URL"):
        scanlist.open(fixtures["example"], storage_options={"anon": True})


def test_dask_over_a_plain_http_server_equals_local_paths_and_skips_a_bad_file(folder, tmp_path):
    import scanlist.dask
    paths = local(folder)
    with plain_server(folder, tmp_path / "server.log") as server:
        urls = [f"{server.url}/run{k:02d}.scan" for k in range(20)]
        names = dict(zip(paths, urls))
        expected = scanlist.dask.read(paths, max_range=8191).compute(scheduler="sync")
        frame = scanlist.dask.read(urls, max_range=8191)
        assert frame.npartitions == 20
        same_frames(frame.compute(scheduler="sync"), expected, names)
        globbed = scanlist.dask.read(server.url + "/run*.scan", max_range=8191)
        same_frames(globbed.compute(scheduler="sync"), expected, names)
        # One bad file among 20: the 19 good ones, and a warning naming the bad one and why.
        bad = server.url + "/bad.scan"
        with pytest.warns(scanlist.dask.SkippedFilesWarning) as caught:
            frame = scanlist.dask.read(urls[:10] + [bad] + urls[10:19], on_error="skip", max_range=8191)
        (warning,) = caught
        assert [name for name, _ in warning.message.skipped] == [bad] and bad in str(warning.message)
        got = frame.compute(scheduler="sync")
        assert list(got["file"].cat.categories) == urls[:19]
        same_frames(got, scanlist.dask.read(paths[:19], max_range=8191).compute(scheduler="sync"), names)
        with pytest.raises(scanlist.ScanFileError, match="bad.scan"):
            scanlist.dask.read([urls[0], bad], scans_per_partition=5)
        # A server without Range sends the whole file once for open(): one GET of it.
        before = server.gets("big.scan")
        rec = scanlist.open(server.url + "/big.scan")
        assert server.gets("big.scan") - before == 1
        assert np.array_equal(rec.ranges, scanlist.open(str(folder / "big.scan")).ranges)
        # Parts of it: each the right scans, though each GET brings the whole file.
        parts = scanlist.dask.read(server.url + "/big.scan", scans_per_partition=64).compute(scheduler="sync")
        same_frames(parts, scanlist.dask.read(str(folder / "big.scan")).compute(scheduler="sync"),
                    {str(folder / "big.scan"): server.url + "/big.scan"})


def test_a_url_is_read_in_ranges_and_never_twice(folder):
    import scanlist.dask
    path = folder / "big.scan"
    size = path.stat().st_size
    here = scanlist.open(str(path))
    record = here.record_size
    with ranged_server(folder) as server:
        url = server.url + "/big.scan"

        def sent():
            taken = list(server.sent)
            server.sent.clear()
            return taken

        rec = scanlist.open(url, storage_options={"headers": {"X-Scanlist-Test": "yes"}})
        got = sent()
        assert np.array_equal(rec.ranges, here.ranges)
        assert sum(n for _, _, n, _ in got) == size and len(got) == 1
        assert got[0][3].get("X-Scanlist-Test") == "yes"
        # mmap=True: the header alone at open, then each block by its range.
        viewed = scanlist.open(url, mmap=True)
        assert [(asked, n) for _, asked, n, _ in sent()] == [("bytes=0-11", 12)]
        blocks = list(viewed.iter_scans(64))
        assert np.array_equal(np.concatenate(blocks), here.ranges)
        got = sent()
        assert all(asked for _, asked, _, _ in got) and sum(n for _, _, n, _ in got) == size - 12 - record
        # A partition reads its header, its record 0 and its block: the file once, and the headers again.
        frame = scanlist.dask.read(url, scans_per_partition=64).compute(scheduler="sync")
        got = sent()
        parts = 5
        assert all(asked for _, asked, _, _ in got)
        assert sum(n for _, _, n, _ in got) == size - 12 - record + parts * (12 + record) + (parts + 1) * 12
        same_frames(frame, scanlist.dask.read(str(path)).compute(scheduler="sync"), {str(path): url})
