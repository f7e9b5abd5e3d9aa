"""A scan file's bytes by ranges: a local file by pread, any fsspec URL by ranged reads.

What reads part of a file (the header at open(url, mmap=True), a block of
iter_scans, a partition of scanlist.dask) asks for those bytes alone, as the
mapped path maps a window; what needs the whole reads it once, in blocks,
into one buffer the loader takes.
"""
import errno
import os
import re

_URL = re.compile(r"^[A-Za-z][A-Za-z0-9+.\-]*://")
_BLOCK = 8 << 20  # bytes a request: large enough that a whole read takes few


def url_of(source, storage_options=None):
    """The filesystem and path of source where it is a URL fsspec opens (file:// included), else None.

    Without fsspec installed a URL is taken as a path, as before.
    """
    if not isinstance(source, str) or not _URL.match(source):
        if storage_options:
            raise ValueError("storage_options apply to a URL (an fsspec one), not to " + type(source).__name__)
        return None
    try:
        import fsspec  # type: ignore[import]  # (it has no stubs)
    except ImportError:
        if storage_options:
            raise
        return None
    return fsspec.core.url_to_fs(source, **(storage_options or {}))


def is_local(fs) -> bool:
    return "file" in ((fs.protocol,) if isinstance(fs.protocol, str) else tuple(fs.protocol))


class Remote:
    """A file of an fsspec filesystem, read by ranges.

    A server that ignores a range (an HTTP server without Range support
    answers with the whole file) has sent the whole file: it is kept, and
    the other ranges are read from it, so nothing is fetched twice.
    """

    def __init__(self, fs, path: str, name: str):
        self.fs, self.path, self.name = fs, path, name
        self._http = any(p in ("http", "https") for p in ((fs.protocol,) if isinstance(fs.protocol, str)
                                                          else fs.protocol))
        try:
            self.size = fs.size(path)
        except FileNotFoundError:
            raise FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), name) from None
        self._whole = None

    def read(self, offset: int, length: int) -> bytes:
        """Up to length bytes at offset (fewer where the file ends first)."""
        length = max(0, min(length, self.size - offset))
        if self._whole is not None:
            return self._whole[offset:offset + length]
        if length == 0:
            return b""
        if offset == 0 and self._http:
            # A server that ignores Range answers with the whole file: what is asked for is read
            # and the rest let go of (the header of a large file is not its download).
            with self.fs.open(self.path, "rb", block_size=length, cache_type="none", size=self.size) as f:
                return f.read(length)
        data = self.fs.cat_file(self.path, start=offset, end=offset + length)
        if len(data) > length:
            if len(data) != self.size:
                raise OSError(f"{self.name}: asked for {length} bytes at {offset}, the server sent {len(data)}")
            self._whole = data
            return data[offset:offset + length]
        return data

    def read_all(self):
        """The whole file, in blocks of one request each, into one buffer (over HTTP, one request)."""
        if self._whole is not None:
            return self._whole
        if self._http:
            self._whole = self.fs.cat_file(self.path)
            return self._whole
        if self.size <= _BLOCK:
            return self.read(0, self.size)
        out = bytearray(self.size)
        done = 0
        while done < self.size:
            data = self.read(done, _BLOCK)
            if self._whole is not None:
                return self._whole
            if not data:
                del out[done:]  # it shrank: the loader says what it finds
                break
            out[done:done + len(data)] = data
            done += len(data)
        return out


class Local:
    """A local file read by pread: the same interface as Remote."""

    def __init__(self, path: str):
        self.name = path
        self._fd = os.open(path, os.O_RDONLY | getattr(os, "O_BINARY", 0))
        self.size = os.fstat(self._fd).st_size

    def read(self, offset: int, length: int) -> bytes:
        parts = []
        while length > 0:
            data = os.pread(self._fd, length, offset)
            if not data:
                break
            parts.append(data)
            offset, length = offset + len(data), length - len(data)
        return b"".join(parts)

    def close(self) -> None:
        fd, self._fd = getattr(self, "_fd", -1), -1
        if fd >= 0:
            os.close(fd)

    __del__ = close


def reader(source: str, storage_options=None):
    """A Local or a Remote reader of a path or URL."""
    found = url_of(source, storage_options)
    if found is None:
        return Local(os.fspath(source))
    fs, path = found
    if is_local(fs):
        return Local(path)
    return Remote(fs, path, source)
