"""scanlist.write: a scan file from arrays, in the layout scanlist.open reads."""
from __future__ import annotations

import io as _io
import numbers as _numbers
import os as _os

import numpy as _np

from . import _core


def _header_value(value, name: str) -> float:
    if isinstance(value, bool) or not isinstance(value, _numbers.Real):
        raise TypeError(f"{name} is a number, not {type(value).__name__}")
    return float(value)


def _integers(value, name: str) -> _np.ndarray:
    array = value if isinstance(value, _np.ndarray) else _np.asarray(value)
    if array.dtype.kind not in "iu":
        raise TypeError(f"{name} is an array of integers, not of {array.dtype}")
    return array


def _ranges(ranges, beams: int) -> _np.ndarray:
    """ranges as the file's int16 values: int16 and uint16 as they are (the same 16 bits), any other
    integers where they fit one of them."""
    array = _integers(ranges, "ranges")
    if array.ndim != 2:
        raise ValueError(f"ranges is 2-D (scans, beams), not of shape {array.shape}")
    if array.shape[0] == 0:
        raise ValueError("ranges holds no scan")
    if array.shape[1] != beams:
        raise ValueError(f"ranges has {array.shape[1]} beams a scan; the header gives {beams}")
    if array.dtype.itemsize == 2:
        return _np.ascontiguousarray(array, dtype=_np.uint16 if array.dtype.kind == "u" else _np.int16) \
            .view(_np.int16)
    low, high = int(array.min()), int(array.max())
    if low < -32768 or high > 65535:
        raise ValueError(f"ranges holds {low if low < -32768 else high}: a value is 16 bits, -32768 to 65535")
    return _np.ascontiguousarray((array.astype(_np.int64) & 0xFFFF).astype(_np.uint16)).view(_np.int16)


def _prefixes(prefixes, scans: int):
    if prefixes is None:
        return None
    array = _integers(prefixes, "prefixes")
    if array.ndim != 1 or len(array) != scans:
        raise ValueError(f"prefixes is one a scan, shape ({scans},), not {array.shape}")
    if len(array) and (int(array.min()) < 0 or int(array.max()) > 0xFFFFFFFF):
        raise ValueError("prefixes are 32-bit unsigned, 0 to 4294967295")
    return _np.ascontiguousarray(array, dtype=_np.uint32)


def _first_record(first_record, record_size: int):
    if first_record is None:
        return None
    try:
        data = memoryview(first_record).cast("B").tobytes()
    except TypeError:
        raise TypeError("first_record is bytes (or a buffer), not " + type(first_record).__name__) from None
    if len(data) != record_size:
        raise ValueError(f"first_record is one record, {record_size} bytes, not {len(data)}")
    return data


def write(target, ranges, *, angular_range, angular_resolution, unit, prefixes=None, first_record=None) -> None:
    """Writes a scan file: the header, record 0, then one record per scan, as scanlist.open reads them.

    target: a path (written whole or not at all, replacing a file there, as
    export() does) or a binary file object.
    ranges: the raw values, a 2-D array of integers (scans, beams) with the
    header's beam count (angular_range / angular_resolution + 1); int16 and
    uint16 are written as they are, any other integers where they fit 16
    bits (-32768 to 65535). angular_range, angular_resolution, unit: the
    header's floats (stored as float32); a header no scanner has is
    refused, as open() refuses one.
    prefixes: each scan's 4-byte record prefix (one a scan, 0 to 2**32 - 1);
    None writes 1, 2, 3, ..., the counter of the sensor logger's
    recordings (record 0 has 0).
    first_record: record 0, which no reader takes for a scan: record_size
    (4 + 2 * beams) bytes; None writes a record of zeros.

    scanlist.write(f, rec.ranges, angular_range=rec.angular_range,
    angular_resolution=rec.angular_resolution, unit=rec.unit,
    prefixes=rec.prefixes, first_record=rec.first_record) writes a
    well-formed file's very bytes again, as rec.save(f) does.

    Raises TypeError for an argument of the wrong type and ValueError for a
    wrong value (each naming its parameter), before anything is written;
    OSError where the write fails.
    """
    fan, step, divisor = (_header_value(angular_range, "angular_range"),
                          _header_value(angular_resolution, "angular_resolution"), _header_value(unit, "unit"))
    beams = _core.header_beams(fan, step, divisor, True)
    values = _ranges(ranges, beams)
    counter = _prefixes(prefixes, len(values))
    first = _first_record(first_record, 4 + 2 * beams)
    if isinstance(target, (str, bytes, _os.PathLike)):
        path = _os.fsdecode(_os.fspath(target))
        if "\0" in path:
            raise ValueError("embedded null byte")
        _core.write_recording(path, fan, step, divisor, values, counter, first)
        return
    if not hasattr(target, "write"):
        raise TypeError("write() writes to a path or a binary file object, not " + type(target).__name__)
    if isinstance(target, _io.TextIOBase):
        raise TypeError("write() needs a binary file object (mode 'wb'), not a text one")
    data = memoryview(_core.recording_bytes(fan, step, divisor, values, counter, first))
    while data:
        written = target.write(data)
        data = data[len(data) if written is None else written:]
