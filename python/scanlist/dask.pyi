import os
from typing import Any, Callable, Iterable, Optional, Union

import scanlist

def read(paths_or_glob: Union[str, os.PathLike, Iterable[Union[str, os.PathLike]]], *,
         scans_per_partition: Optional[int] = ..., **options: Any) -> Any: ...
def bag(paths_or_glob: Union[str, os.PathLike, Iterable[Union[str, os.PathLike]]],
        function: Optional[Callable[[scanlist.Recording], Any]] = ...) -> Any: ...
