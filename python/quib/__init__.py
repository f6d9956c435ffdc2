"""quib: word-oriented LZSS, the codec of quib's container files.

In the manner of zlib, bz2 and lzma:

- compress(data) and decompress(stream, size): the bare token stream;
- pack(data, header_from=None) and unpack(container): whole container files
  (a 52-byte header, then the stream), with quib's checks and words;
- Compressor and Decompressor: the same, fed in pieces, in constant memory.

Every function takes any bytes-like object (bytes, bytearray, memoryview,
array, mmap) and releases the GIL while it codes, so threads run in
parallel. Bad data raises quib.Error, a ValueError.
"""
from ._quib import Compressor, Decompressor, Error, __version__, compress, decompress, pack, unpack

__all__ = ["Compressor", "Decompressor", "Error", "compress", "decompress", "pack", "unpack",
           "__version__"]
