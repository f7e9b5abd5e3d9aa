"""Many recordings as one Dask collection, on a laptop or a distributed cluster.

    import scanlist.dask
    frame = scanlist.dask.read("recordings/*.scan")     # the long form of every file
    frame.groupby("file").range.mean().compute()
    frame = scanlist.dask.read("s3://bucket/run/*.scan", storage_options={"anon": True})

Each partition is one file, or one block of `scans_per_partition` scans of
a large one, read where the task runs (the paths or URLs must be readable
there); a partition reads its own block of scans alone (with the header
and record 0), by pread for a path and by a ranged read for a URL. The
rows are those of Recording.to_pandas of each file opened whole, with a
first column `file` (categorical, its categories the files read): a last
scan padded from a short last record included, a file of no scan an empty
partition.
"""
from __future__ import annotations

import glob as _glob
import os as _os
import typing as _typing
import warnings as _warnings

import numpy as _np

import scanlist as _scanlist
from scanlist import _ranged

if _typing.TYPE_CHECKING:
    from typing import Iterable, List, Optional, Union

__all__ = ["read", "read_xarray", "bag", "SkippedFilesWarning"]


class SkippedFilesWarning(UserWarning):
    """Files read(on_error="skip") left out: `skipped` is a list of (file, reason)."""

    def __init__(self, skipped):
        self.skipped = list(skipped)
        super().__init__(f"skipped {len(self.skipped)} {'file' if len(self.skipped) == 1 else 'files'}: "
                         + "; ".join(f"{name}: {reason}" for name, reason in self.skipped))


def _paths(paths_or_glob, storage_options=None) -> List[str]:
    if isinstance(paths_or_glob, (str, _os.PathLike)):
        text = _os.fspath(paths_or_glob)
        url = _ranged.url_of(text, storage_options)
        if url is not None and _glob.has_magic(text):
            fs, pattern = url
            found = sorted(_url_of(text, pattern, p) for p in fs.glob(pattern))
        else:
            found = sorted(_glob.glob(text)) if url is None and _glob.has_magic(text) else [text]
    else:
        found = [_os.fspath(p) for p in paths_or_glob]
    if not found:
        raise FileNotFoundError(f"no scan file matches {paths_or_glob!r}")
    return found


def _url_of(text: str, pattern: str, found: str) -> str:
    """The URL of a file a glob found, written as the glob was (memory://a, not memory:///a)."""
    if "://" in found:
        return found
    scheme, rest = text.split("://", 1)
    if pattern.startswith("/") and not rest.startswith("/"):
        found = found[1:]
    return f"{scheme}://{found}"


def _facts(path: str, storage_options):
    """The header's facts of a file (its whole records, their size, the bytes after them), read alone."""
    reader = _ranged.reader(path, storage_options)
    header = reader.read(0, 12)
    if len(header) != 12:
        _scanlist._core.from_buffer(memoryview(header), True, False, path)  # raises in the loader's words
    return _scanlist._core.examine(header, reader.size, path), reader


def _reason(error: BaseException) -> str:
    return getattr(error, "reason", None) or getattr(error, "strerror", None) or str(error)


def _records(path: str, start: int, stop: Optional[int], storage_options):
    """A recording of scans start .. stop - 1 of a file (stop None: to its end), from its header, its
    record 0 and those records alone, and the number of its first scan.

    A part to the end of a file with bytes after its last whole record has
    them too, so the loader pads a last scan of them as it does when the
    whole file is opened (to_pandas of the file, scantool's CSV).
    """
    if start == 0 and stop is None:
        return _scanlist.open(path, storage_options=storage_options), 0
    facts, reader = _facts(path, storage_options)
    size = facts["record_size"]
    end = facts["scan_count"] if stop is None else min(stop, facts["scan_count"])
    length = size * (end - start) + (facts["trailing_bytes"] if stop is None else 0)
    data = reader.read(0, 12 + size) + reader.read(12 + size * (start + 1), length)
    return _scanlist.open(data), start


def _frame(rec, first: int, path: str, categories, index, options):
    import pandas as pd
    frame = rec.to_pandas(**options)
    if first:
        frame["scan"] += first
    frame.insert(0, "file", pd.Categorical.from_codes(_np.full(len(frame), categories.index(path), dtype=_np.int32),
                                                      categories=categories))
    return _indexed(frame, index)


def _indexed(frame, index):
    if index is None:
        return frame
    return frame.set_index(index if isinstance(index, str) else list(index))


def _part(path: str, start: int, stop: Optional[int], storage_options, categories, index, on_error, options):
    """The long form of one part, with its file column; an empty one (and a warning) where a file
    read(on_error="skip") took fails when its part is read."""
    try:
        rec, first = _records(path, start, stop, storage_options)
        with rec:
            return _frame(rec, first, path, categories, index, options)
    except (OSError, ValueError, MemoryError) as error:
        if on_error != "skip":
            raise
        _warnings.warn(SkippedFilesWarning([(path, _reason(error))]), stacklevel=2)
        return _meta(options, categories, index)


def _meta(options: dict, categories, index):
    import pandas as pd
    columns = {"file": pd.Categorical([], categories=categories),
               **_scanlist._core.long_form_meta(_scanlist._export_options(options))}
    return _indexed(pd.DataFrame(columns), index)


def _layouts(paths, storage_options, on_error):
    """(path, scans) of each file whose header is usable, and (path, reason) of those that are not
    (on_error="skip"; "raise" raises for the first)."""
    kept, skipped = [], []
    for path in paths:
        try:
            facts, _ = _facts(path, storage_options)
        except (OSError, ValueError, MemoryError) as error:
            if on_error != "skip":
                raise
            skipped.append((path, _reason(error)))
            continue
        kept.append((path, facts["scan_count"]))  # whole records: a padded last scan goes with the last part
    if skipped:
        _warnings.warn(SkippedFilesWarning(skipped), stacklevel=3)
    return kept


def _check(scans_per_partition, on_error):
    if on_error not in ("raise", "skip"):
        raise ValueError(f"on_error is 'raise' or 'skip', not {on_error!r}")
    if scans_per_partition is None:
        return None
    count = _scanlist._whole(scans_per_partition, "scans_per_partition")
    if isinstance(count, bool) or not isinstance(count, int):
        raise TypeError(f"scans_per_partition is an int, not {type(scans_per_partition).__name__}")
    if count < 1:
        raise ValueError("scans_per_partition is 1 or more")
    return count


def _blocks(kept, scans_per_partition):
    """(path, start, stop) of each part: stop None for a part to the end of its file."""
    for path, count in kept:
        if scans_per_partition is None:
            yield path, 0, None
            continue
        # The last part runs to the end of the file; a file of no scan has one, empty.
        starts = range(0, max(count, 1), scans_per_partition)
        for start in starts:
            yield path, start, start + scans_per_partition if start != starts[-1] else None


def read(paths_or_glob: Union[str, _os.PathLike, Iterable], *, scans_per_partition: Optional[int] = None,
         index=None, on_error: str = "raise", storage_options: Optional[dict] = None, **options):
    """A dask.dataframe of the long form of every file (a glob, a path, a URL or a list of them).

    One partition per file, or per block of scans_per_partition scans.
    options are those of Recording.to_pandas (export()'s that csv takes). `file` is categorical, its
    categories the files read, in order. index="scan" makes the scan the
    index, index=("file", "scan") a pandas MultiIndex of both in each
    partition. A URL (a glob of one too) is anything fsspec opens, with
    storage_options for its filesystem.

    on_error="skip" leaves out a file that cannot be read, with a
    SkippedFilesWarning naming each and its reason: the headers are read
    here for that (as they are to count the scans of scans_per_partition),
    and a part that fails when it is read is empty, with the same warning
    where it runs. on_error="raise" raises for the first.
    """
    import dask.dataframe as dd
    from dask import delayed

    if index not in (None, "scan") and tuple(index) != ("file", "scan"):
        raise ValueError(f"index is None, 'scan' or ('file', 'scan'), not {index!r}")
    scans_per_partition = _check(scans_per_partition, on_error)
    paths = _paths(paths_or_glob, storage_options)
    if scans_per_partition is None and on_error == "raise":
        kept = [(path, None) for path in paths]  # read where the tasks run alone
    else:
        kept = _layouts(paths, storage_options, on_error)
    categories = [path for path, _ in kept]
    parts = [delayed(_part)(path, start, stop, storage_options, categories, index, on_error, options)
             for path, start, stop in _blocks(kept, scans_per_partition)]
    meta = _meta(options, categories, index)
    if not parts:
        return dd.from_pandas(meta, npartitions=1)
    return dd.from_delayed(parts, meta=meta, verify_meta=False)


def _scans(path: str, facts: dict, reader) -> int:
    """The scans of a file opened whole: its whole records, and a last one the loader pads from the bytes
    after them (asked of the loader, on the header, record 0 and those bytes alone)."""
    count, size, tail = facts["scan_count"], facts["record_size"], facts["trailing_bytes"]
    if not tail:
        return count
    data = reader.read(0, 12 + size) + reader.read(12 + size * (count + 1), tail)
    with _scanlist.open(data) as rec:
        return count + rec.scan_count


def _values(path: str, start: int, stop: Optional[int], storage_options, shape, options):
    """The DataArray values of one block of read_xarray (NaN, with a warning, where a file it
    skips fails when the block is read)."""
    on_error = options.pop("on_error")
    try:
        rec, _ = _records(path, start, stop, storage_options)
        with rec:
            values = rec.to_xarray(**options).values
        if values.shape != shape:
            raise ValueError(f"{path}: changed since read_xarray read its header")
        return values
    except (OSError, ValueError, MemoryError) as error:
        if on_error != "skip":
            raise
        _warnings.warn(SkippedFilesWarning([(path, _reason(error))]), stacklevel=2)
        return _np.full(shape, _np.nan)


def read_xarray(paths_or_glob, *, scans_per_partition: Optional[int] = None, frame: str = "listing",
                max_range: Optional[int] = None, range_m: bool = False, on_error: str = "raise",
                storage_options: Optional[dict] = None):
    """A lazy xarray.DataArray (dask-backed) of the scans of every file, one after another along scan.

    What Recording.to_xarray gives of each file opened whole, concatenated:
    dims (scan, beam), one dask chunk a file or a block of
    scans_per_partition scans, each read where it is computed. Coordinates
    along scan: `file`, and `scan` the scan's number in its file; along
    beam the angles. The files share one fan (beams, angular range and
    resolution; the unit too for raw values), else ValueError naming the
    first that does not. Their headers are read here, to know the shapes.
    on_error as read's.
    """
    import dask.array as da
    import xarray as xr
    from dask import delayed

    scans_per_partition = _check(scans_per_partition, on_error)
    paths = _paths(paths_or_glob, storage_options)
    kept, skipped, first = [], [], None
    for path in paths:
        try:
            facts, reader = _facts(path, storage_options)
            count = _scans(path, facts, reader)
        except (OSError, ValueError, MemoryError) as error:
            if on_error != "skip":
                raise
            skipped.append((path, _reason(error)))
            continue
        fan = ("point_count", "angular_range", "angular_resolution") + (() if range_m else ("unit",))
        if first is None:
            first = facts
        elif any(facts[k] != first[k] for k in fan):
            raise ValueError(f"{path}: another fan than {kept[0][0]}'s ("
                             + ", ".join(f"{k} {facts[k]:g} not {first[k]:g}" for k in fan if facts[k] != first[k])
                             + "): read_xarray concatenates the scans of one fan")
        kept.append((path, count))
    if skipped:
        _warnings.warn(SkippedFilesWarning(skipped), stacklevel=2)
    if not kept:
        raise FileNotFoundError(f"no scan file of {paths_or_glob!r} could be read")
    beams = first["point_count"]
    options = {"frame": frame, "max_range": max_range, "range_m": range_m, "on_error": on_error}
    blocks, files, numbers = [], [], []
    for path, count in kept:
        step = scans_per_partition or max(count, 1)
        for start in range(0, count, step):
            stop = min(start + step, count)
            shape = (stop - start, beams)
            part = delayed(_values)(path, start, None if stop == count else stop, storage_options, shape,
                                    dict(options))
            blocks.append(da.from_delayed(part, shape=shape, dtype=_np.float64))
        files.append(_np.full(count, path, dtype=object))
        numbers.append(_np.arange(count))
    values = da.concatenate(blocks, axis=0) if blocks else da.zeros((0, beams), dtype=_np.float64)
    with _scanlist.open(_header_bytes(kept[0][0], storage_options)) as rec:
        like = rec.to_xarray(frame=frame, max_range=max_range, range_m=range_m)
    attrs = {k: v for k, v in like.attrs.items() if k != "file"}
    return xr.DataArray(values, dims=("scan", "beam"), name=like.name, attrs=attrs,
                        coords={"file": ("scan", _np.concatenate(files)), "scan": _np.concatenate(numbers),
                                "beam": like["beam"].values, "angle_deg": ("beam", like["angle_deg"].values),
                                "angle_rad": ("beam", like["angle_rad"].values)})


def _header_bytes(path: str, storage_options) -> bytes:
    """A file's header and record 0 alone: a recording of no scan of its fan."""
    facts, reader = _facts(path, storage_options)
    return reader.read(0, 12 + facts["record_size"])


def bag(paths_or_glob, function=None, *, storage_options: Optional[dict] = None):
    """A dask.bag of function(Recording) for every file (default: its info dict)."""
    import dask.bag as db

    def each(path):
        # Loaded, not mapped: the Recording scanlist.open(path) gives, its
        # padded last scan included.
        with _scanlist.open(path, storage_options=storage_options) as rec:
            return function(rec) if function is not None else rec.info()

    paths = _paths(paths_or_glob, storage_options)
    return db.from_sequence(paths, npartitions=len(paths)).map(each)


del annotations  # the __future__ import's name: no part of the module
