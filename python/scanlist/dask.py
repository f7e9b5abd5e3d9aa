"""Many recordings as one Dask collection, on a laptop or a distributed cluster.

    import scanlist.dask
    frame = scanlist.dask.read("recordings/*.scan")     # the long form of every file
    frame.groupby("file").range.mean().compute()

Each partition is one file, or one block of `scans_per_partition` scans of
a large one, read where the task runs (the paths must be readable there).
The rows are those of Recording.to_pandas of each file opened whole, with
a first column `file`: a last scan padded from a short last record
included, a file of no scan an empty partition.
"""
from __future__ import annotations

import glob as _glob
import os as _os
from builtins import open as _builtin_open
from typing import Iterable, List, Optional, Union

import numpy as _np

import scanlist as _scanlist

__all__ = ["read", "bag"]


def _paths(paths_or_glob) -> List[str]:
    if isinstance(paths_or_glob, (str, _os.PathLike)):
        text = _os.fspath(paths_or_glob)
        found = sorted(_glob.glob(text)) if _glob.has_magic(text) else [text]
    else:
        found = [_os.fspath(p) for p in paths_or_glob]
    if not found:
        raise FileNotFoundError(f"no scan file matches {paths_or_glob!r}")
    return found


def _part(path: str, first: int, last: Optional[int], options: dict):
    """The long form of scans first .. last of one file (last None: to its end), with its file column.

    The whole records are mapped, not loaded. A part to the end of a file
    with bytes after its last whole record is loaded from those records and
    the tail alone, so the loader pads a last scan of them as it does when
    the whole file is opened (to_pandas of the file, scantool's CSV).
    """
    with _scanlist.open(path, mmap=True) as rec:
        # (A stream is loaded, not mapped: its store holds the padded scan.)
        if last is not None or rec.trailing_bytes == 0 or not rec.mmap:
            frame = rec.to_pandas(first, None if last is None else last + 1, **options)
        else:
            frame = _tail(path, first, rec.record_size, options)
    frame.insert(0, "file", path)
    return frame


def _tail(path: str, first: int, record_size: int, options: dict):
    """Scans first .. the end of a file, loaded from its header, its record 0 and the bytes from scan first on."""
    if first == 0:
        with _scanlist.open(path) as rec:
            return rec.to_pandas(**options)
    with _builtin_open(path, "rb") as f:
        head = f.read(12 + record_size)
        f.seek(12 + record_size * (first + 1))
        data = head + f.read()
    with _scanlist.open(data) as rec:
        frame = rec.to_pandas(**options)
    frame["scan"] += first
    return frame


def _meta(options: dict):
    import pandas as pd
    columns = {"file": _np.array([], dtype=object), "scan": _np.array([], dtype="int64"),
               "beam": _np.array([], dtype="int64"), "angle_deg": _np.array([], dtype="float64"),
               "range": _np.array([], dtype="int64"), "x": _np.array([], dtype="float64"),
               "y": _np.array([], dtype="float64")}
    if options.get("range_m"):
        columns["range_m"] = _np.array([], dtype="float64")
    return pd.DataFrame(columns)


def read(paths_or_glob: Union[str, _os.PathLike, Iterable], *, scans_per_partition: Optional[int] = None,
         **options):
    """A dask.dataframe of the long form of every file (a glob, a path or a list of paths).

    One partition per file, or per block of scans_per_partition scans.
    options are those of Recording.to_pandas (frame, no_return, max_range,
    skip_no_return, decimals, range_m). The files' headers are read here
    to count their scans when scans_per_partition is given.
    """
    import dask.dataframe as dd
    from dask import delayed

    paths = _paths(paths_or_glob)
    parts = []
    for path in paths:
        if scans_per_partition is None:
            parts.append(delayed(_part)(path, 0, None, options))
            continue
        if scans_per_partition < 1:
            raise ValueError("scans_per_partition is 1 or more")
        with _scanlist.open(path, mmap=True) as rec:
            count = rec.scan_count  # whole records: a padded last scan goes with the last part
        # The last part runs to the end of the file; a file of no scan has one, empty.
        firsts = range(0, max(count, 1), scans_per_partition)
        for first in firsts:
            last = first + scans_per_partition - 1 if first != firsts[-1] else None
            parts.append(delayed(_part)(path, first, last, options))
    return dd.from_delayed(parts, meta=_meta(options), verify_meta=False)


def bag(paths_or_glob, function=None):
    """A dask.bag of function(Recording) for every file (default: its info dict)."""
    import dask.bag as db

    def each(path):
        # Loaded, not mapped: the Recording scanlist.open(path) gives, its
        # padded last scan included.
        with _scanlist.open(path) as rec:
            return function(rec) if function is not None else rec.info()

    paths = _paths(paths_or_glob)
    return db.from_sequence(paths, npartitions=len(paths)).map(each)
