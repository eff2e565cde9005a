import os
from typing import BinaryIO, Optional, Sequence, Union, overload

import numpy as np
import numpy.typing as npt

__version__: str

class Result:
    """What solve() finds."""

    @property
    def sorted(self) -> npt.NDArray[np.int32]:
        """The coordinates ascending (int32, n)."""
    @property
    def totals(self) -> Optional[npt.NDArray[np.uint64]]:
        """The running totals (uint64, n + 1: 0, 3000000, b[2] .. b[n]), or None."""
    @property
    def least(self) -> int:
        """The least total, as the command's third line."""
    @property
    def gaps(self) -> Optional[npt.NDArray[np.int32]]:
        """The least cover's gaps (int32, shape (k, 2)), or None without cover=True."""

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

def solve(
    coordinates: Union[npt.NDArray[np.integer], Sequence[int], range],
    *,
    threads: int = 0,
    memory: Union[int, str, None] = None,
    temporary_directory: Optional[_Path] = None,
    totals: bool = True,
    cover: bool = False,
    in_place: bool = False,
) -> Result:
    """Sorts the coordinates and finds the running totals and the least total."""

@overload
def run(
    text: str,
    *,
    threads: int = 0,
    memory: Union[int, str, None] = None,
    temporary_directory: Optional[_Path] = None,
    cover: bool = False,
) -> str: ...
@overload
def run(
    text: Union[bytes, bytearray, memoryview, BinaryIO],
    *,
    threads: int = 0,
    memory: Union[int, str, None] = None,
    temporary_directory: Optional[_Path] = None,
    cover: bool = False,
) -> bytes: ...
