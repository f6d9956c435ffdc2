# SPDX-License-Identifier: MIT
import io
import os
import sys
from typing import BinaryIO, Literal, Mapping, NamedTuple, Optional, Union, overload

if sys.version_info >= (3, 12):
    from collections.abc import Buffer as _Buffer
else:
    import array
    import mmap

    # Any object with the buffer protocol; these are the usual ones.
    _Buffer = Union[bytes, bytearray, memoryview, array.array, mmap.mmap]

__version__: str
MESSAGES: Mapping[str, str]

class Error(ValueError):
    filename: Optional[str]

class TruncatedError(Error, EOFError): ...

def compress(data: _Buffer, /, *, level: int = ..., threads: int = ...) -> bytes: ...
def decompress(stream: _Buffer, size: int, /) -> bytes: ...
def decompress_into(stream: _Buffer, buffer: _Buffer, /) -> int: ...
def pack(data: _Buffer, header_from: Optional[_Buffer] = ..., *, level: int = ..., threads: int = ...) -> bytes: ...
def unpack(container: _Buffer, /) -> bytes: ...

class Header(NamedTuple):
    compressed_size: int
    uncompressed_size: int

def read_header(data: _Buffer) -> Header: ...

_File = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]", BinaryIO]
_HeaderFrom = Union[None, str, "os.PathLike[str]", _Buffer]

@overload
def open(
    file: _File,
    mode: Literal["rb", "r"] = ...,
    *,
    header_from: None = ...,
    level: int = ...,
    threads: int = ...,
    encoding: None = ...,
    errors: None = ...,
    newline: None = ...,
) -> io.BufferedReader: ...
@overload
def open(
    file: _File,
    mode: Literal["wb", "w", "xb", "x"],
    *,
    header_from: _HeaderFrom = ...,
    level: int = ...,
    threads: int = ...,
    encoding: None = ...,
    errors: None = ...,
    newline: None = ...,
) -> io.BufferedIOBase: ...
@overload
def open(
    file: _File,
    mode: Literal["rt", "wt", "xt"],
    *,
    header_from: _HeaderFrom = ...,
    level: int = ...,
    threads: int = ...,
    encoding: Optional[str] = ...,
    errors: Optional[str] = ...,
    newline: Optional[str] = ...,
) -> io.TextIOWrapper: ...

class Decompressor:
    def __init__(self, size: int) -> None: ...
    def decompress(self, data: _Buffer, max_length: int = ...) -> bytes: ...
    def flush(self) -> bytes: ...
    @property
    def eof(self) -> bool: ...
    @property
    def needs_input(self) -> bool: ...
    @property
    def unused_data(self) -> bytes: ...

class Compressor:
    def __init__(self, *, level: int = ..., threads: int = ...) -> None: ...
    def compress(self, data: _Buffer, /) -> bytes: ...
    def flush(self) -> bytes: ...

def quib_pack(*args: Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]) -> tuple[int, str]: ...
def quib_pack_inputs(*args: Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]) -> tuple[list[str], str, int]: ...
