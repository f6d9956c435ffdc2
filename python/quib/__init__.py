# SPDX-License-Identifier: MIT
"""quib: word-oriented LZSS, the codec of quib's container files.

In the manner of zlib, bz2 and lzma:

- compress(data) and decompress(stream, size): the bare token stream;
- pack(data, header_from=None) and unpack(container): whole container files
  (a 52-byte header, then the stream), with quib's checks and words;
- Compressor and Decompressor: the same, fed in pieces, in constant memory;
- read_header(data): a container header's two sizes;
- open(file, mode): a container file as a stream of its decoded bytes,
  read or written a piece at a time, as gzip.open does;
- MESSAGES: the words quib and quib-pack say, by name ("cannot_open":
  "Can't open file", ...), for a tool that reports as they do.

Every function takes any bytes-like object (bytes, bytearray, memoryview,
array, mmap) and releases the GIL while it codes, so threads run in
parallel. Bad data raises quib.Error, a ValueError.
"""
from types import MappingProxyType
from typing import NamedTuple

from . import _quib
from ._file import open
from ._quib import (Compressor, Decompressor, Error, __version__, compress, decompress, decompress_into, pack,
                    unpack)

__all__ = ["MESSAGES", "Compressor", "Decompressor", "Error", "Header", "compress", "decompress", "decompress_into", "open",
           "pack", "read_header", "unpack", "__version__"]

MESSAGES = MappingProxyType(_quib.MESSAGES)


class Header(NamedTuple):
    """The two sizes a container's 52-byte header declares."""

    compressed_size: int
    uncompressed_size: int


def read_header(data) -> Header:
    """The sizes of the container header at the start of data (any
    bytes-like object of at least 52 bytes; quib.Error, "Can't read file",
    for fewer)."""
    return Header(*_quib.read_header(data))
