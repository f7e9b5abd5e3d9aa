"""What open() says of a file beyond loading it: a header no scanner has, and what scantool check finds."""
from __future__ import annotations

import mmap as _mmap
import os as _os
import warnings as _warnings
from typing import NamedTuple, Optional

from . import _core
from ._core import ScanFileError


def _error(name: str, reason: str) -> ScanFileError:
    raised = ScanFileError(f"{name or '-'}: {reason}")
    raised.reason, raised.filename = reason, name or None
    return raised


class ScanWarning(UserWarning):
    """What scantool check finds of a file that opens, as scantool export says it: a cut tail, a
    last scan padded with zeros, a no-echo pile (with the max_range that sets it aside).

    open(..., strict=True) raises ScanFileError instead.
    """


def warn_findings(core, strict, lazy: bool) -> None:
    """Each finding of the opened core as a ScanWarning "FILE: text", or with strict=True a ScanFileError.

    A lazily mapped file (mmap=True on a regular file) is not read here: only its cut tail is said.
    """
    if lazy:
        tail = core.trailing_bytes
        texts = [f"{tail} bytes after the last whole record are ignored"] if tail else []
    else:
        texts = core.info()["warnings"]
    if not texts:
        return
    name = core.path or ""
    if strict is True:
        raise _error(name, "; ".join(texts))
    for text in texts:
        _warnings.warn(ScanWarning(f"{name or '-'}: {text}"), stacklevel=3)


def refuse_implausible(core, strict) -> None:
    """Raises ScanFileError where the header is no scanner's, unless strict is False."""
    if strict is False:
        return
    problem = _core.header_problem(core.angular_range, core.angular_resolution, core.unit)
    if problem is not None:
        raise _error(core.path or "", problem + "; strict=False opens it anyway")


def bytes_path_hint(source, error: ScanFileError) -> ScanFileError:
    """The error of bytes that name a file (open(b"run.scan")): said to be contents, not a path."""
    if not isinstance(source, bytes) or len(source) > 4096 or b"\0" in source:
        return error
    try:
        named = _os.path.exists(_os.fsdecode(source))
    except (ValueError, UnicodeDecodeError):
        return error
    if not named:
        return error
    reason = (getattr(error, "reason", None) or str(error)) + \
        f"; bytes are a file's contents: give the path {_os.fsdecode(source)!r} as str or os.PathLike"
    return _error("", reason)


class Finding(NamedTuple):
    """One finding of scantool check: level "FAIL", "WARN" or "NOTE", its kind, where it is (byte
    offset, scan number, size in bytes; None where it has no such place) and scantool's text."""
    level: str
    kind: str
    offset: Optional[int]
    scan: Optional[int]
    size: Optional[int]
    text: str


def check(source, *, max_range: Optional[int] = None, strict: bool = False) -> list:
    """What scantool check finds of source (a path, bytes, a buffer or a binary file object), worst first.

    A list of Finding: damage named by the walk of the record prefixes
    (bytes inserted or lost, a second header: FAIL; zeroed records, a cut
    tail: WARN), a header no scanner has, a file with no scan, the no-echo
    pile (a NOTE, or a WARN with strict=True; max_range judges the ranges
    as scantool check --max-range does). Empty for a good recording. A path
    that cannot be opened raises OSError; any other file that cannot be
    used is one "unusable" FAIL.
    """
    limit = 0 if max_range is None else int(max_range)
    if not 0 <= limit <= 32767:
        raise ValueError(f"max_range: raw range value {limit} is out of range (a whole number from 1 to 32767)")
    if isinstance(source, (str, _os.PathLike)):
        with open(source, "rb") as f:
            size = _os.fstat(f.fileno()).st_size
            if size == 0:
                data = b""
            else:
                with _mmap.mmap(f.fileno(), 0, access=_mmap.ACCESS_READ) as mapped:
                    return [Finding(*t) for t in _core.check_buffer(mapped, limit, strict)]
    elif hasattr(source, "read"):
        data = source.read()
    else:
        data = source
    return [Finding(*t) for t in _core.check_buffer(memoryview(data).cast("B"), limit, strict)]
