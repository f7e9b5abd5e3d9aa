import os
from typing import Any, Callable, Iterable, Literal, Optional, Sequence, Tuple, Union

import scanlist

_Paths = Union[str, os.PathLike, Iterable[Union[str, os.PathLike]]]

__all__ = ["read", "read_xarray", "bag", "SkippedFilesWarning"]

class SkippedFilesWarning(UserWarning):
    skipped: list[tuple[str, str]]
    def __init__(self, skipped: Iterable[tuple[str, str]]) -> None: ...

def read(paths_or_glob: _Paths, *, scans_per_partition: Optional[int] = ...,
         index: Union[None, Literal["scan"], Tuple[Literal["file"], Literal["scan"]]] = ...,
         on_error: Literal["raise", "skip"] = ..., storage_options: Optional[dict[str, Any]] = ...,
         **options: Any) -> Any: ...
def read_xarray(paths_or_glob: _Paths, *, scans_per_partition: Optional[int] = ..., frame: scanlist._Frame = ...,
                max_range: Optional[int] = ..., range_m: bool = ..., on_error: Literal["raise", "skip"] = ...,
                storage_options: Optional[dict[str, Any]] = ...) -> Any: ...
def bag(paths_or_glob: _Paths, function: Optional[Callable[[scanlist.Recording], Any]] = ..., *,
        storage_options: Optional[dict[str, Any]] = ...) -> Any: ...
