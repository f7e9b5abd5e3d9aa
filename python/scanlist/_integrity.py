"""What open() says of a file beyond loading it: a header no scanner has."""
from __future__ import annotations

import os as _os

from . import _core
from ._core import ScanFileError


def _error(name: str, reason: str) -> ScanFileError:
    raised = ScanFileError(f"{name or '-'}: {reason}")
    raised.reason, raised.filename = reason, name or None
    return raised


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
