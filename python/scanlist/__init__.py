"""Recorded 2D laser range scans as numpy arrays and pandas frames.

The same loader, geometry, number rules and writers as the programs
scanlist and scantool::

    import scanlist
    with scanlist.open("examples/freiburg-079.scan") as rec:
        print(rec.ranges.shape, rec.points().shape)   # (scans, beams), (scans, beams, 2)

A file that cannot be used raises ScanFileError (a ValueError) with
scantool's reason; a failed system call raises OSError with its errno and
the file name.
"""
from __future__ import annotations

import io as _io
from builtins import open as _builtin_open
import errno as _errno
import mmap as _mmap
import os as _os
import select as _select
import stat as _stat
import threading as _threading
import time as _time
from typing import Iterator, Optional, Union

import numpy as _np

from . import _core
from ._core import ScanFileError

__all__ = ["open", "info", "Recording", "ScanFileError", "ExportFormat", "export_formats"]
__version__ = "1.0.0"

ScanFileError.__module__ = "scanlist"


class ExportFormat(str):
    """An export format: its name (a str: "csv"), with the facts of the
    format table as attributes: extensions (".csv"), signatures (the bytes
    a file of it starts with), description (one line), options (the
    export() keywords it takes), compressions ({method: (lowest, highest,
    standard level)}; empty when it is not compressed) and text (whether
    its bytes are text)."""

    extensions: tuple
    signatures: tuple
    description: str
    options: tuple
    compressions: dict
    text: bool

    def __new__(cls, facts: dict):
        self = super().__new__(cls, facts["name"])
        self.extensions = tuple(facts["extensions"])
        self.signatures = tuple(facts["signatures"])
        self.description = facts["description"]
        self.options = tuple(facts["options"])
        self.compressions = dict(facts["compressions"])
        self.text = facts["text"]
        return self


def export_formats() -> list:
    """The export formats this build writes (scantool export's --format), in
    scantool's order: each a str of its name ("csv"), with its description
    and facts as attributes (ExportFormat)."""
    return [ExportFormat(f) for f in _core.format_descriptions() if f["command"] == "export"]


def _is_path(source) -> bool:
    return isinstance(source, (str, _os.PathLike))


def _load(source, use_mmap: bool):
    """The core of any source open() takes: loaded into a store, or viewed in place with use_mmap."""
    if _is_path(source):
        path = _os.fspath(source)
        if isinstance(path, bytes):
            path = _os.fsdecode(path)
        if use_mmap:
            core = _map_path(path, path)
            if core is not None:
                return core
        if _is_stream(path):
            # A FIFO or a device is read whole and loaded from memory, as scantool reads one.
            with _builtin_open(path, "rb") as stream:
                return _core.from_buffer(memoryview(stream.read()), use_mmap, False, path)
        return _core.open_path(path)
    if isinstance(source, (bytes, bytearray, memoryview, _np.ndarray, _mmap.mmap)):
        return _core.from_buffer(memoryview(source).cast("B") if not isinstance(source, _mmap.mmap) else source,
                                 use_mmap)
    if isinstance(source, _io.BytesIO):
        return _core.from_buffer(source.getbuffer(), False) if not use_mmap else \
            _core.from_buffer(bytes(source.getbuffer()), True)
    if hasattr(source, "read"):
        fileno = getattr(source, "fileno", None)
        name = getattr(source, "name", None)
        if use_mmap and fileno is not None:
            try:
                fd = fileno()
            except (OSError, _io.UnsupportedOperation):
                fd = None
            if fd is not None:
                core = _map_descriptor(fd, name if isinstance(name, str) else "")
                if core is not None:
                    return core
        data = _read_all(source)
        return _core.from_buffer(memoryview(data), use_mmap, False, name if isinstance(name, str) else "")
    try:
        view = memoryview(source)
    except TypeError:
        raise TypeError("open() takes a path, bytes, a buffer or a binary file object, not "
                        + type(source).__name__) from None
    return _core.from_buffer(view.cast("B"), use_mmap)


def _read_all(source) -> bytes:
    """All of a binary file object up to its end, as Python's readall() reads a raw stream.

    read() may give less than the rest (a pipe: what has arrived), None or
    BlockingIOError (a non-blocking stream with nothing yet): it is asked
    again, after waiting for its descriptor to be readable where it has one.
    """
    parts = []
    while True:
        try:
            data = source.read()
        except BlockingIOError:
            data = None
        if data is None:
            _wait_readable(source)
            continue
        if isinstance(data, str):
            raise TypeError("open() needs a binary file object, not a text one")
        if not data:
            break
        parts.append(data)
    if len(parts) == 1:
        return parts[0]
    return b"".join(parts)


def _wait_readable(source) -> None:
    try:
        fd = source.fileno()
    except (OSError, AttributeError, ValueError, _io.UnsupportedOperation):
        fd = None
    if isinstance(fd, int) and fd >= 0:
        _select.select([fd], [], [], 0.1)
    else:
        _time.sleep(0.005)


def _is_stream(path: str) -> bool:
    try:
        mode = _os.stat(path).st_mode
    except OSError:
        return False  # the loader says why
    return _stat.S_ISFIFO(mode) or _stat.S_ISCHR(mode) or _stat.S_ISBLK(mode)


def _map_descriptor(fd: int, name: str):
    """A regular file (from its start) opened for windows, or None where it is no regular file of a header."""
    info = _os.fstat(fd)
    if not _stat.S_ISREG(info.st_mode) or info.st_size < 12:
        return None
    header = _os.pread(fd, 12, 0) if hasattr(_os, "pread") else None
    if header is None:
        with _mmap.mmap(fd, 12, access=_mmap.ACCESS_READ) as first:
            header = first[:12]
    if len(header) != 12:
        return None  # it shrank since: the loader says what it finds
    facts = _core.examine(header, info.st_size, name)
    return _Mapped(_os.dup(fd), name, facts)


def _map_path(path: str, name: str):
    try:
        fd = _os.open(path, _os.O_RDONLY | getattr(_os, "O_BINARY", 0))
    except OSError:
        return None  # the loader says why, in scantool's words
    try:
        return _map_descriptor(fd, name)
    finally:
        _os.close(fd)


def _require_size(fd: int, end: int, opened_size: int, name: str) -> None:
    """Raises ScanFileError, in the loader's words, where the file no longer holds its first end bytes."""
    size = _os.fstat(fd).st_size
    if size < end:
        missing = opened_size - size
        reason = f"shrank by {missing} {'byte' if missing == 1 else 'bytes'} while it was read"
        raised = ScanFileError(f"{name or '-'}: {reason}")
        raised.reason, raised.filename = reason, name or None
        raise raised


def _mapping(fd: int, length: int, offset: int, opened_size: int, name: str, what: str,
             hint: str = "") -> _mmap.mmap:
    """A read-only mapping of length bytes at offset of a file of opened_size bytes when it was opened.

    Raises ScanFileError as the loader words a file that shrank when the
    file no longer holds those bytes, MemoryError when the address space
    has no room for them.
    """
    _require_size(fd, offset + length, opened_size, name)
    try:
        return _mmap.mmap(fd, length, access=_mmap.ACCESS_READ, offset=offset)
    except OSError as e:
        if e.errno != _errno.ENOMEM:
            raise
        reason = f"cannot map {what} ({length} bytes): {_os.strerror(e.errno)}{hint}"
        raised = MemoryError(f"{name or '-'}: {reason}")
        raised.reason = reason
        raise raised from None


class _Mapped:
    """A regular file opened with mmap=True: its header's facts at once, one window a block for
    iter_scans, and the whole file mapped when a value of the whole run is first asked for."""

    _FACTS = ("angular_range", "angular_resolution", "unit", "point_count", "scan_count", "record_size",
              "trailing_bytes", "padded_scan", "file_size")

    def __init__(self, fd: int, name: str, facts: dict):
        self._fd = fd
        self._name = name
        self._facts = facts
        self._whole = None
        self._lock = _threading.Lock()

    def __del__(self):
        fd, self._fd = getattr(self, "_fd", -1), -1
        if fd >= 0:
            _os.close(fd)

    path = property(lambda self: self._name or None)
    viewed = property(lambda self: True)

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        if name in _Mapped._FACTS:
            return self._facts[name]
        return getattr(self.whole(), name)

    def whole(self):
        """The core viewing a mapping of the whole file, made on first use."""
        with self._lock:
            if self._whole is None:
                size = self._facts["file_size"]
                mapping = _mapping(self._fd, size, 0, size, self._name,
                                   "the whole recording", "; iter_scans() reads it block by block")
                self._whole = _core.from_buffer(mapping, True, True, self._name)
            return self._whole

    def blocks(self, chunk: int) -> Iterator[_np.ndarray]:
        """Scans in blocks of chunk, each a view of a window of the file of its own, let go of before the next."""
        count, size, beams = self._facts["scan_count"], self._facts["record_size"], self._facts["point_count"]
        if self._whole is not None:
            # Each block's bytes still in the file when it is given (a view of the whole mapping).
            stop = 0
            for block in _blocks_of(self._whole, chunk):
                stop += len(block)
                _require_size(self._fd, 12 + size * (stop + 1), self._facts["file_size"], self._name)
                yield block
            return
        granularity = _mmap.ALLOCATIONGRANULARITY
        for start in range(0, count, chunk):
            stop = min(start + chunk, count)
            begin = 12 + size * (start + 1)  # record 0 is no scan
            offset = begin // granularity * granularity
            window = _mapping(self._fd, 12 + size * (stop + 1) - offset, offset, self._facts["file_size"],
                              self._name, f"scans {start} to {stop - 1}")
            block = _np.ndarray((stop - start, beams), dtype=_np.int16, buffer=window,
                                offset=begin - offset + 4, strides=(size, 2))
            del window  # the block's base holds it: gone with the block
            yield block
            del block


def _blocks_of(core, chunk: int) -> Iterator[_np.ndarray]:
    """Slices of a core's ranges, giving back the pages of those done with."""
    ranges = core.ranges()
    for start in range(0, len(ranges), chunk):
        yield ranges[start:start + chunk]
        core.release_pages(start, min(start + chunk, len(ranges)))


class Recording:
    """One recording: its header's values, its scans' raw values, their points.

    Made by scanlist.open(). Usable as a context manager; arrays it gave
    stay valid after close(), as they keep the store alive. Reading a
    Recording from several threads at once is safe.
    """

    def __init__(self, core, mmap: bool = False):
        self._core = core
        self._mmap = mmap
        self._input = None  # (device, inode) of a file object's file, read whole

    # --- header and layout -------------------------------------------------
    @property
    def angular_range(self) -> float:
        """The header's fan width in degrees (a float32's value)."""
        return self._core.angular_range

    @property
    def angular_resolution(self) -> float:
        """The header's step between beams in degrees (a float32's value)."""
        return self._core.angular_resolution

    @property
    def unit(self) -> float:
        """The header's divisor from a raw value to metres (a float32's value)."""
        return self._core.unit

    @property
    def point_count(self) -> int:
        """Beams a scan (1 to 1440)."""
        return self._core.point_count

    @property
    def scan_count(self) -> int:
        """Scans loaded (with mmap=True, whole records only)."""
        return self._core.scan_count

    @property
    def record_size(self) -> int:
        """Bytes of one record: 4 + 2 * point_count."""
        return self._core.record_size

    @property
    def trailing_bytes(self) -> int:
        """Bytes after the last whole record."""
        return self._core.trailing_bytes

    @property
    def padded_scan(self) -> bool:
        """Whether the trailing bytes were padded with zeros into a last scan (never with mmap=True)."""
        return self._core.padded_scan

    @property
    def path(self) -> Optional[str]:
        """The file's path, or None for bytes, buffers and file objects."""
        return self._core.path

    @property
    def mmap(self) -> bool:
        """Whether the scans are a view of the file or buffer itself (no store)."""
        return self._core.viewed

    # --- values ------------------------------------------------------------
    @property
    def ranges(self) -> _np.ndarray:
        """The raw values, int16 of shape (scan_count, point_count).

        A read-only view of the store (or, with mmap=True, of the file), no
        copy: its base keeps the store alive after the Recording is gone.
        With mmap=True the first use maps the whole file: MemoryError where
        the address space has no room for it (iter_scans() needs none). It
        is then a view of the file as a numpy.memmap is: reading a page the
        file lost since (it shrank) ends the process with SIGBUS.
        """
        return self._core.ranges()

    def angles(self, frame: str = "listing", degrees: bool = False) -> _np.ndarray:
        """Each beam's angle, float64 of shape (point_count,).

        frame "listing": the fan symmetric about +y; "ros": ROS's laser frame,
        the MCAP export's. Radians are the beam table's own doubles (pi taken
        as 3.1415926); degrees are the CSV export's angle_deg.
        """
        return self._core.angles(frame, degrees)

    def points(self, first: Optional[int] = None, last: Optional[int] = None, *, frame: str = "listing",
               no_return: str = "nan", max_range: Optional[int] = None) -> _np.ndarray:
        """The points of scans first .. last (inclusive, clipped), float64 of shape (scans, point_count, 2).

        The doubles the pt listing formats and scantool's NPY export writes.
        A beam without a return (a raw 0, or at least max_range, 1 to 32767)
        is NaN, or with no_return="zero" the listing's zeros. Raises
        ValueError for an unknown frame or no_return, or max_range out of range.
        """
        return self._core.points(first, last, frame, no_return, max_range)

    def no_return(self, max_range: Optional[int] = None) -> _np.ndarray:
        """bool of the shape of ranges: True where a beam has no return (0, or at least max_range)."""
        return self._core.no_return(max_range)

    def __len__(self) -> int:
        return self.scan_count

    def __getitem__(self, index):
        """rec[i]: scan i's raw values; rec[a:b]: those scans' (views, no copy)."""
        return self.ranges[index]

    def __iter__(self):
        return iter(self.ranges)

    def iter_scans(self, chunk: int = 1024) -> Iterator[_np.ndarray]:
        """Yields the raw values in blocks of at most chunk scans (views).

        With mmap=True on a regular file each block is a view of a window of
        the file mapped for it alone, let go of before the next (kept alive
        only by a block the caller keeps), so a full pass needs memory and
        address space for one block, not the file. Where the whole file was
        mapped already (ranges asked for first), the pages of the blocks
        before the one in use are given back to the system instead. Raises
        ValueError for a chunk below 1, MemoryError where a block's window
        cannot be mapped, ScanFileError where the file no longer holds a
        block's bytes when it is given (a block kept while the file shrinks
        is a numpy.memmap's view: SIGBUS on reading a lost page).
        """
        if chunk < 1:
            raise ValueError("chunk is 1 or more")
        core = self._core
        if isinstance(core, _Mapped):
            return core.blocks(chunk)
        return _blocks_of(core, chunk)

    # --- frames, listings, exports -------------------------------------------
    def to_pandas(self, first: Optional[int] = None, last: Optional[int] = None, *, frame: str = "listing",
                  no_return: str = "nan", max_range: Optional[int] = None, skip_no_return: bool = False,
                  decimals: Optional[int] = None, range_m: bool = False):
        """The long form: one row per beam with scantool's CSV columns.

        scan, beam, angle_deg, range (raw), x, y (metres), and range_m when
        asked: the values pandas reads from scantool export's CSV of the same
        options (x and y by the listing's rules, 3 decimals or `decimals`;
        NaN where a beam has no return; skip_no_return leaves those rows out).
        """
        import pandas as pd
        columns = self._core.long_form(first, last, frame, no_return, max_range, skip_no_return, decimals,
                                       range_m)
        return pd.DataFrame(columns, copy=False)

    def listing(self, form: str = "rng", first: Optional[int] = None, last: Optional[int] = None) -> bytes:
        """scanlist's listing of scans first .. last: "rng" (raw values) or "pt" (points), its very bytes."""
        return self._core.listing(form, first, last)

    def export(self, target, format: Optional[str] = None, *, first: Optional[int] = None,
               last: Optional[int] = None, **options) -> None:
        """Writes an export byte for byte as scantool export writes it.

        target: a path (written whole or not at all) or a binary file object.
        format: csv, npy, ply, pcd, mcap; from the path's extension when None.
        options, as scantool's: points, skip_zero, keep_zero, max_range,
        no_return ("nan"|"zero"), frame ("listing"|"ros"), range_m, decimals,
        and for mcap rate, start_time (seconds: int, or str as --start-time),
        frame_id, topic, compression ("zstd"|"lz4"|"none"), compression_level.
        What scantool export refuses is refused before anything is written, in
        scantool's words with these parameters' names (max_range, not
        --max-range): a ValueError for a bad value (an option the format does
        not take, one outside its limits, a scan a stamp cannot hold), a
        TypeError for a bad type (a float that holds a whole number is taken
        where a count is meant); a run that holds no scan is a ScanFileError;
        a failed write an OSError; a NUL in the path a ValueError.

        A file object is written as Python's buffered writers write a raw
        stream: write() gets bytes it may keep; None or a short count (a
        non-blocking stream) writes the rest once the stream takes more,
        waiting on its fileno(). Ctrl-C stops an export with
        KeyboardInterrupt, and nothing of it is left at a path.
        """
        if _is_path(target) or isinstance(target, bytes):
            target = _os.fsdecode(_os.fspath(target))
            if "\0" in target:
                raise ValueError("embedded null byte")
            if format is None:
                format = _core.format_for_path(target)
                if format is None:
                    raise ValueError("cannot tell the format of " + target + " from its name: give format= ("
                                     + ", ".join(export_formats()) + ")")
        elif not hasattr(target, "write"):
            raise TypeError("export() writes to a path or a binary file object, not " + type(target).__name__)
        elif format is None:
            raise ValueError("give format= for a file object (" + ", ".join(export_formats()) + ")")
        if isinstance(target, str):
            self._refuse_input(target)
        self._core.export(target, format, first, last, options)

    def _refuse_input(self, target: str) -> None:
        """ValueError where target is the file this recording stands on (a mapping, a file object).

        A recording opened from a path is the library's own to refuse; the
        core of a view or of bytes read from a file object knows no file.
        """
        source = _file_identity(self._core._fd) if isinstance(self._core, _Mapped) else self._input
        try:
            info = _os.stat(target)
        except (OSError, ValueError):
            return
        if source is not None and _stat.S_ISREG(info.st_mode) and (info.st_dev, info.st_ino) == source:
            raise ValueError(f"{target}: is the input {self.path or '-'}; nothing written")

    def info(self) -> dict:
        """scantool info --json of this recording, as a dict."""
        return self._core.info()

    # --- lifetime ------------------------------------------------------------
    def close(self) -> None:
        """Drops this Recording's hold on the store; arrays it gave keep theirs."""
        self._core = _Closed()

    def __enter__(self) -> "Recording":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __repr__(self) -> str:
        try:
            return (f"<scanlist.Recording {self.path or '<memory>'}: {self.scan_count} scans of "
                    f"{self.point_count} beams>")
        except ValueError:
            return "<scanlist.Recording closed>"


class _Closed:
    def __getattr__(self, name):
        raise ValueError("the Recording is closed")


def open(source, *, mmap: bool = False) -> Recording:  # noqa: A001 - the package's open, as io.open
    """Opens a scan file and returns a Recording.

    source: a path (str or os.PathLike), bytes, any buffer (memoryview,
    bytearray, numpy array) or a binary file object (read whole).
    mmap=True views the file (or the buffer) in place instead of loading it
    into a store: the same values and rules, except that a trailing
    fragment, which the store pads into a last scan, is left out. On a
    regular file only its header is read here; iter_scans() maps one
    window a block, and what needs the whole run (ranges, rec[i], points,
    no_return, to_pandas, export, listing, info) maps the whole file when
    first asked for, a MemoryError where the address space has no room.
    A file object is read until read() gives b"", waiting where a
    non-blocking one has nothing yet.

    With mmap=True the file must not shrink while it is open: its arrays
    are views of it as a numpy.memmap's are, and reading a page it lost
    through one ends the process with SIGBUS. The package's own reads
    (points, no_return, to_pandas, listing, export, info, a copy) raise
    ScanFileError "FILE: changed while it was mapped" instead, and so does
    every use of that Recording after; the lost page then reads as zeros.

    Raises ScanFileError (a ValueError) with scantool's reason when the file
    cannot be used, OSError (errno, filename) when a system call fails,
    MemoryError when the scans do not fit in memory.
    """
    recording = Recording(_load(source, mmap), mmap)
    if not _is_path(source) and hasattr(source, "read"):
        fileno = getattr(source, "fileno", None)
        try:
            recording._input = _file_identity(fileno()) if fileno is not None else None
        except (OSError, ValueError):
            pass
    return recording


def _file_identity(fd: int):
    """(device, inode) of the regular file open on fd, or None."""
    info = _os.fstat(fd)
    return (info.st_dev, info.st_ino) if _stat.S_ISREG(info.st_mode) else None


def info(source) -> dict:
    """The dict of `scantool info --json` for source (anything open() takes).

    Raises as open() does when the file cannot be used.
    """
    with open(source) as rec:
        return rec.info()
