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
import datetime as _datetime
import decimal as _decimal
import functools as _functools
import numbers as _numbers
import operator as _operator
import typing as _typing
import warnings as _warnings

import numpy as _np

if _typing.TYPE_CHECKING:
    from typing import Iterator, Optional

from . import _core, _integrity, _ranged
from ._core import ScanFileError
from ._integrity import Finding, ScanWarning, check
from ._writer import write

__all__ = ["open", "info", "check", "write", "Finding", "Recording", "ScanFileError", "ScanWarning", "ExportFormat",
           "export_formats"]
__version__ = "1.0.0"

ScanFileError.__module__ = "scanlist"
for _public in (Finding, ScanWarning, check, write):
    _public.__module__ = "scanlist"
del _public


# --- Python's numbers and runs, as the core takes them ------------------------

def _whole(value, name: str):
    """An integral number of any kind (numpy's too, a float that holds a whole number) as an int.

    Anything else is passed on as it is, so the core refuses it in its own words.
    """
    if isinstance(value, bool) or value is None or isinstance(value, int):
        return value
    if isinstance(value, _numbers.Integral) or (hasattr(value, "__index__") and not isinstance(value, float)):
        try:
            return _operator.index(value)
        except TypeError:
            return value
    if isinstance(value, _numbers.Real):
        number = float(value)
        return int(number) if number.is_integer() else number
    return value


def _real(value):
    """A real number of any kind (numpy's float32 too) as a float; anything else as it is."""
    if isinstance(value, (bool, int, float)) or not isinstance(value, _numbers.Real):
        return value
    return float(value)


_EPOCH = _datetime.datetime(1970, 1, 1, tzinfo=_datetime.timezone.utc)
_NANOSECONDS = {"W": 7 * 86400 * 10 ** 9, "D": 86400 * 10 ** 9, "h": 3600 * 10 ** 9, "m": 60 * 10 ** 9,
                "s": 10 ** 9, "ms": 10 ** 6, "us": 10 ** 3, "ns": 1}


def _seconds_text(nanoseconds: int) -> str:
    """Nanoseconds since the epoch as --start-time's decimal seconds."""
    sign = "-" if nanoseconds < 0 else ""
    whole, part = divmod(abs(nanoseconds), 10 ** 9)
    return f"{sign}{whole}.{part:09d}".rstrip("0") if part else f"{sign}{whole}"


def _start_time(value):
    """start_time as the core takes it (an int, or decimal seconds as a str).

    A float is its shortest decimal (what repr() shows, so time.time() means
    what it prints), rounded to the nanosecond; a datetime without a time
    zone is UTC; a numpy.datetime64 counts from the epoch in its own unit.
    """
    if isinstance(value, str) or value is None:
        return value
    if isinstance(value, _datetime.datetime):
        moment = value if value.tzinfo is not None else value.replace(tzinfo=_datetime.timezone.utc)
        delta = moment - _EPOCH
        return _seconds_text(((delta.days * 86400 + delta.seconds) * 10 ** 6 + delta.microseconds) * 1000)
    if isinstance(value, _np.datetime64):
        if _np.isnat(value):
            raise ValueError("start_time is a time, not NaT")
        unit, count = _np.datetime_data(value.dtype)
        if unit in ("Y", "M"):
            value, unit, count = value.astype("datetime64[D]"), "D", 1
        ticks = int(value.astype(_np.int64)) * count
        if unit in _NANOSECONDS:
            return _seconds_text(ticks * _NANOSECONDS[unit])
        divisor = {"ps": 10 ** 3, "fs": 10 ** 6, "as": 10 ** 9}[unit]
        return _seconds_text(round(_decimal.Decimal(ticks) / divisor))
    if isinstance(value, _numbers.Integral) and not isinstance(value, (bool, _np.bool_)):
        return _operator.index(value)
    if isinstance(value, _numbers.Real) and not isinstance(value, bool):
        number = float(value)
        if number != number or number in (float("inf"), float("-inf")):
            raise ValueError(f"start_time is seconds since the epoch, not {number!r}")
        exact = _decimal.Decimal(repr(number)) * 10 ** 9
        return _seconds_text(int(exact.to_integral_value(_decimal.ROUND_HALF_EVEN)))
    raise TypeError("start_time is seconds since the epoch (an int, a float or a decimal str), a datetime or a "
                    "numpy.datetime64, not " + type(value).__name__)


_RENAMED = {"first": "start", "last": "stop"}


def _takes_start_stop(method):
    """Refuses the old first/last keywords, naming start and stop, as a TypeError."""
    @_functools.wraps(method)
    def checked(self, *args, **kwargs):
        old = [k for k in _RENAMED if k in kwargs]
        if old:
            raise TypeError(f"{method.__name__}() takes start and stop (stop excluded, as rec[start:stop]), "
                            f"not {' and '.join(old)}")
        return method(self, *args, **kwargs)
    return checked


def _bound(value, name: str):
    if value is None:
        return None
    number = _whole(value, name)
    if isinstance(number, bool) or not isinstance(number, int):
        raise TypeError(f"{name} is an int or None, not {type(value).__name__}"
                        if not isinstance(number, float) else f"{name} is a whole number, not {number!r}")
    return number


def _resolve(start, stop, count: int):
    """(first, last) scan numbers, both counted, of rec[start:stop] (start a slice or an int), or
    None for all the scans, or () where the run holds no scan."""
    if isinstance(start, slice):
        if stop is not None:
            raise TypeError("give a slice or start and stop, not both")
        if start.step not in (None, 1) and _bound(start.step, "step") != 1:
            raise ValueError("a run of scans has step 1")
        start, stop = start.start, start.stop
    start, stop = _bound(start, "start"), _bound(stop, "stop")
    if start is None and stop is None:
        return None
    first, end, _ = slice(start, stop).indices(count)
    return (first, end - 1) if first < end else ()


def _no_scan(core, start, stop):
    """ScanFileError for a run that holds no scan, as the core words one."""
    if isinstance(start, slice):
        start, stop = start.start, start.stop
    count = core.scan_count
    holds = f"the file holds {count} {'scan' if count == 1 else 'scans'}" + \
        (f" (0 to {count - 1})" if count else "")
    shown = f"[{'' if start is None else start}:{'' if stop is None else stop}]"
    reason = f"no scan in {shown}: {holds}"
    raised = ScanFileError(f"{core.path or '-'}: {reason}")
    raised.reason, raised.filename = reason, core.path
    return raised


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
    # A folder's format (rosbag2), written at a path alone, is no file's: not listed.
    return [ExportFormat(f) for f in _core.format_descriptions()
            if f["command"] == "export" and any(f["extensions"])]


def _is_path(source) -> bool:
    return isinstance(source, (str, _os.PathLike))


def _load(source, use_mmap: bool, storage_options=None):
    """The core of any source open() takes: loaded into a store, or viewed in place with use_mmap."""
    url = _ranged.url_of(source, storage_options)
    if url is not None:
        fs, path = url
        if _ranged.is_local(fs):
            source = path
        else:
            remote = _ranged.Remote(fs, path, source)
            if use_mmap:
                return _Remote.of(remote)
            return _core.from_buffer(memoryview(remote.read_all()), False, False, source)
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


class _Lazy:
    """A file opened with mmap=True that is read in parts: its header's facts at once, the bytes of
    one block for iter_scans, and the whole file when a value of the whole run is first asked for."""

    _FACTS = ("angular_range", "angular_resolution", "unit", "point_count", "scan_count", "record_size",
              "trailing_bytes", "padded_scan", "file_size")

    def __init__(self, name: str, facts: dict):
        self._name = name
        self._facts = facts
        self._whole = None
        self._lock = _threading.Lock()

    path = property(lambda self: self._name or None)
    viewed = property(lambda self: True)

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        if name in _Lazy._FACTS:
            return self._facts[name]
        return getattr(self.whole(), name)

    def whole(self):
        """The core viewing the whole file, made on first use."""
        with self._lock:
            if self._whole is None:
                self._whole = self._view_whole()
            return self._whole


class _Remote(_Lazy):
    """A URL opened with mmap=True: its header read at open, each block of iter_scans by a range of
    its own, and the whole file read once (in blocks) into a buffer viewed in place when needed."""

    def __init__(self, remote, facts: dict):
        super().__init__(remote.name, facts)
        self._remote = remote

    @classmethod
    def of(cls, remote):
        header = remote.read(0, 12)
        if len(header) != 12:
            # Too short for a header: the loader says so in its words.
            return _core.from_buffer(memoryview(header), True, False, remote.name)
        return cls(remote, _core.examine(header, remote.size, remote.name))

    def _view_whole(self):
        return _core.from_buffer(memoryview(self._remote.read_all()), True, False, self._name)

    def blocks(self, chunk: int) -> Iterator[_np.ndarray]:
        if self._whole is not None:
            yield from _blocks_of(self._whole, chunk)
            return
        count, size, beams = self._facts["scan_count"], self._facts["record_size"], self._facts["point_count"]
        for start in range(0, count, chunk):
            stop = min(start + chunk, count)
            begin = 12 + size * (start + 1)  # record 0 is no scan
            data = self._remote.read(begin, size * (stop - start))
            if len(data) != size * (stop - start):
                raised = ScanFileError(f"{self._name}: shrank while it was read")
                raised.reason, raised.filename = "shrank while it was read", self._name
                raise raised
            yield _np.ndarray((stop - start, beams), dtype=_np.int16, buffer=data, offset=4, strides=(size, 2))


class _Mapped(_Lazy):
    """A regular file opened with mmap=True: one window a block for iter_scans, and the whole file
    mapped when a value of the whole run is first asked for."""

    def __init__(self, fd: int, name: str, facts: dict):
        super().__init__(name, facts)
        self._fd = fd

    def __del__(self):
        fd, self._fd = getattr(self, "_fd", -1), -1
        if fd >= 0:
            _os.close(fd)

    def _view_whole(self):
        """The core viewing a mapping of the whole file."""
        size = self._facts["file_size"]
        mapping = _mapping(self._fd, size, 0, size, self._name,
                           "the whole recording", "; iter_scans() reads it block by block")
        return _core.from_buffer(mapping, True, True, self._name)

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

    Made by scanlist.open() alone. Usable as a context manager; arrays it
    gave stay valid after close(), as they keep the store alive. Reading a
    Recording from several threads at once is safe.

    A run of scans is start and stop, or a slice, exactly as rec[start:stop]
    chooses them: the stop excluded, negative numbers counted from the end,
    None the first or the end. (scantool's --from and --to count both ends.)
    """

    def __init__(self, *args, **kwargs):
        """Not for calling: scanlist.open() makes a Recording (TypeError)."""
        raise TypeError("a Recording is made by scanlist.open()")

    @classmethod
    def _of(cls, core):
        recording = object.__new__(cls)
        recording._core = core
        recording._input = None  # (device, inode) of a file object's file, read whole
        return recording

    def _run(self, start, stop):
        """The core's first and last of a run, or () where it holds no scan."""
        run = _resolve(start, stop, self._core.scan_count)
        return (None, None) if run is None else run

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

    @property
    def prefixes(self) -> _np.ndarray:
        """Each scan's 4-byte record prefix, uint32 of shape (scan_count,), a read-only view as ranges is.

        The sensor logger's recordings count by one (rec.prefixes[a:b] are
        those of rec[a:b]); scantool info names the pattern, and scantool
        check a gap in a counter (scans the logger dropped).
        """
        return self._core.prefixes()

    @property
    def first_record(self) -> bytes:
        """Record 0, which no reader takes for a scan, as the file has it: record_size bytes (fewer where
        the file ends inside it). save() writes it back."""
        return self._core.first_record()

    def angles(self, frame: str = "listing", degrees: bool = False) -> _np.ndarray:
        """Each beam's angle, float64 of shape (point_count,).

        frame "listing": the fan symmetric about +y; "ros": ROS's laser frame,
        the MCAP export's. Radians are the beam table's own doubles (pi taken
        as 3.1415926); degrees are the CSV export's angle_deg.
        """
        return self._core.angles(frame, degrees)

    @_takes_start_stop
    def points(self, start=None, stop=None, *, frame: str = "listing",
               no_return: str = "nan", max_range: Optional[int] = None) -> _np.ndarray:
        """The points of the scans of rec[start:stop], float64 of shape (scans, point_count, 2).

        The doubles the pt listing formats and scantool's NPY export writes.
        A beam without a return (a raw 0, or at least max_range, 1 to 32767)
        is NaN, or with no_return="zero" the listing's zeros. Raises
        ValueError for an unknown frame or no_return, or max_range out of range.
        """
        run = self._run(start, stop)
        max_range = _whole(max_range, "max_range")
        if run == ():
            return self._core.points(*self._some(), frame, no_return, max_range)[:0]
        return self._core.points(*run, frame, no_return, max_range)

    def _some(self):
        """A run of at most one scan: the options of an empty run checked on it."""
        return (0, 0) if self._core.scan_count else (None, None)

    def no_return(self, max_range: Optional[int] = None) -> _np.ndarray:
        """bool of the shape of ranges: True where a beam has no return (0, or at least max_range)."""
        return self._core.no_return(_whole(max_range, "max_range"))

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
        chunk = _bound(chunk, "chunk")
        if chunk is None or chunk < 1:
            raise ValueError("chunk is 1 or more")
        core = self._core
        if isinstance(core, _Lazy):
            return core.blocks(chunk)
        return _blocks_of(core, chunk)

    # --- frames, listings, exports -------------------------------------------
    @_takes_start_stop
    def to_pandas(self, start=None, stop=None, **options):
        """The long form of the scans of rec[start:stop]: one row per beam with scantool's CSV columns.

        scan, beam, angle_deg, range (raw), x, y (metres), and range_m when
        asked: the values pandas reads from scantool export's CSV of the same
        options (those of export() that csv takes, by the same names; x and
        y by the listing's rules, 3 decimals or `decimals`; NaN where a beam
        has no return; skip_no_return leaves those rows out).
        """
        import pandas as pd
        run = self._run(start, stop)
        columns = self._core.long_form(*(self._some() if run == () else run), _export_options(options))
        if run == ():
            columns = {name: values[:0] for name, values in columns.items()}
        return pd.DataFrame(columns, copy=False)

    @_takes_start_stop
    def to_xarray(self, start=None, stop=None, *, frame: str = "listing", max_range: Optional[int] = None,
                  range_m: bool = False):
        """The scans of rec[start:stop] as an xarray.DataArray of dims (scan, beam).

        Its values are the raw ranges, or with range_m the metres (raw / unit,
        the CSV's range_m), as float64 with NaN where a beam has no return (a
        raw 0, or at least max_range). Coordinates: scan (the scan numbers),
        beam, and along beam angle_deg and angle_rad, each beam's angle in
        the frame ("listing" or "ros") as angles() gives it. Attributes: the
        header's values (angular_range, angular_resolution, unit), point_count,
        frame, units ("raw" or "m"), max_range where given, file where it has one.
        """
        import xarray as xr
        core = self._core
        run = self._run(start, stop)
        first, stop_at = (0, core.scan_count) if run == (None, None) else (0, 0) if run == () else \
            (run[0], run[1] + 1)
        max_range = _whole(max_range, "max_range")
        blank = core.no_return(max_range)[first:stop_at]
        values = core.ranges()[first:stop_at].astype(_np.float64)
        if range_m:
            values /= core.unit
        values[blank] = _np.nan
        attrs = {"angular_range": core.angular_range, "angular_resolution": core.angular_resolution,
                 "unit": core.unit, "point_count": core.point_count, "frame": frame,
                 "units": "m" if range_m else "raw"}
        if max_range is not None:
            attrs["max_range"] = max_range
        if core.path:
            attrs["file"] = core.path
        return xr.DataArray(values, dims=("scan", "beam"), name="range_m" if range_m else "range", attrs=attrs,
                            coords={"scan": _np.arange(first, stop_at), "beam": _np.arange(core.point_count),
                                    "angle_deg": ("beam", core.angles(frame, True)),
                                    "angle_rad": ("beam", core.angles(frame, False))})

    @_takes_start_stop
    def listing(self, form: str = "rng", start=None, stop=None) -> bytes:
        """scanlist's listing of the scans of rec[start:stop]: "rng" (raw values) or "pt" (points), its very bytes.

        A run that holds no scan is refused as scanlist refuses one (ScanFileError).
        """
        run = self._run(start, stop)
        if run == ():
            raise _no_scan(self._core, start, stop)
        return self._core.listing(form, *run)

    @_takes_start_stop
    def export(self, target, format: Optional[str] = None, *, start=None, stop=None, **options) -> None:
        """Writes an export of the scans of rec[start:stop] byte for byte as scantool export writes it.

        target: a path (written whole or not at all) or a binary file object.
        format: csv, npy, ply, pcd, mcap, bag, scan (a recording again, as save() writes it; rosbag2 at a path:
        a folder); from the path's extension when None.
        options, as scantool's: points, skip_zero, keep_zero, max_range,
        no_return ("nan"|"zero"), frame ("listing"|"ros"), range_m, decimals,
        and for mcap rate, start_time, frame_id, topic, compression
        ("zstd"|"lz4"|"none"), compression_level. start_time is seconds
        since the epoch: an int or a float (numpy's too), a str as
        --start-time takes it, a datetime (one without a time zone is UTC)
        or a numpy.datetime64 (of the epoch in its unit). Counts take any
        integral number, numpy's included.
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
        elif isinstance(target, _io.TextIOBase):
            raise TypeError("export() needs a binary file object (mode 'wb'), not a text one")
        if isinstance(target, str):
            self._refuse_input(target)
        run = self._run(start, stop)
        if run == ():
            raise _no_scan(self._core, start, stop)
        self._core.export(target, format, *run, _export_options(options))

    @_takes_start_stop
    def save(self, target, start=None, stop=None) -> None:
        """Writes the scans of rec[start:stop] as a scan file: export(target, "scan").

        The header, record 0 and the scans' records byte for byte as they
        were, so saving every scan of a well-formed file writes that file
        again. Bytes after the last whole record that were no scan are left
        out; a last scan padded with zeros is written whole, zeros and all.
        A run from a later scan has the record before it as its record 0,
        so the prefixes go on as they did. target: a path (whole or not at
        all; never the recording's own file) or a binary file object.
        """
        self.export(target, "scan", start=start, stop=stop)

    def _refuse_input(self, target: str) -> None:
        """ValueError where target is the file this recording stands on (a mapping, a file object).

        A recording opened from a path is the library's own to refuse; the
        core of a view or of bytes read from a file object knows no file.
        """
        mapped = isinstance(self._core, _Mapped)
        source = _file_identity(self._core._fd) if mapped else self._input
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
            core = self._core
            held = "a view of the file" if core.viewed else "loaded"
            return (f"<scanlist.Recording {core.path or '<memory>'}: {core.scan_count} scans of "
                    f"{core.point_count} beams, {core.angular_range:g}\u00b0 in steps of "
                    f"{core.angular_resolution:g}\u00b0, unit {core.unit:g}, {held}>")
        except ValueError:
            return "<scanlist.Recording closed>"


class _Closed:
    def __getattr__(self, name):
        raise ValueError("the Recording is closed")


_COUNTS = ("max_range", "decimals", "compression_level")


def _export_options(options: dict) -> dict:
    """export()'s options with Python's numbers as the core takes them."""
    out = dict(options)
    for name in _COUNTS:
        if name in out:
            out[name] = _whole(out[name], name)
    if "rate" in out:
        out["rate"] = _real(out["rate"])
    if "start_time" in out:
        out["start_time"] = _start_time(out["start_time"])
    return out


def open(source, *, mmap: bool = False, strict: Optional[bool] = None,
         storage_options: Optional[dict] = None) -> Recording:  # noqa: A001
    """Opens a scan file and returns a Recording.

    source: a path (str or os.PathLike), bytes, any buffer (memoryview,
    bytearray, numpy array), a binary file object (read whole), or where
    fsspec is installed any URL it opens ("s3://bucket/a.scan",
    "https://host/a.scan", "memory://a.scan"), with storage_options for
    its filesystem as Dask's and pandas' readers take them.
    A URL is read by ranges, never downloaded to a file: whole, in blocks
    of a request each; with mmap=True the header alone at open, each block
    of iter_scans by its own range, and the whole file (once) when a value
    of the whole run is first asked for.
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

    Only recordings open: a header no scanner has (a fan outside 0 to 360
    degrees, a step below 0.01 degrees or one that does not divide the fan
    into whole steps, a unit not above 0, a value not finite) raises
    ScanFileError, as scantool refuses it; strict=False opens it anyway.
    Bytes are a file's contents, never a path.

    What scantool check finds of a file that opens (a cut tail, a last
    scan padded with zeros, a no-echo pile) is a ScanWarning through
    Python's warnings, one a finding, as scantool export says it on
    standard error; with mmap=True on a regular file, only a cut tail
    (the rest would read the whole file). strict=True raises ScanFileError
    instead.

    Raises ScanFileError (a ValueError) with scantool's reason when the file
    cannot be used, OSError (errno, filename) when a system call fails,
    MemoryError when the scans do not fit in memory.
    """
    if isinstance(source, _io.TextIOBase):
        raise TypeError("open() needs a binary file object (mode 'rb'), not a text one")
    try:
        core = _load(source, mmap, storage_options)
        _integrity.refuse_implausible(core, strict)
        _integrity.warn_findings(core, strict, isinstance(core, _Lazy))
    except ScanFileError as e:
        hinted = _integrity.bytes_path_hint(source, e)
        if hinted is e:
            raise
        raise hinted from None
    recording = Recording._of(core)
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


def info(source, *, storage_options: Optional[dict] = None) -> dict:
    """The dict of `scantool info --json` for source (anything open() takes, a URL too).

    Raises as open() does when the file cannot be used; like scantool info,
    it describes a header no scanner has too.
    """
    with _warnings.catch_warnings():
        _warnings.simplefilter("ignore", ScanWarning)  # the dict's "warnings" hold them
        rec = open(source, strict=False, storage_options=storage_options)
    with rec:
        return rec.info()


del annotations  # the __future__ import's name: no part of the package
