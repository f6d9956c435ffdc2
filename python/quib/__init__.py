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
  "Can't open file", ...), for a tool that reports as they do;
- quib_pack(*args) and quib_pack_inputs(*args): quib-pack itself, run in
  this process on a command line, its messages returned rather than
  printed; and the inputs it would take from one, its -r walk included.

Every function takes any bytes-like object (bytes, bytearray, memoryview,
array, mmap) and releases the GIL while it codes, so threads run in
parallel. Bad data raises quib.Error, a ValueError; a container or header
cut short raises quib.TruncatedError ("Can't read file"), a quib.Error that
is an EOFError too, as the standard library's decompressors raise.
"""
import os
from collections import namedtuple
from types import MappingProxyType

from . import _quib
from ._file import open
from ._quib import (Compressor, Decompressor, Error, TruncatedError, __version__, compress, decompress,
                    decompress_into, pack, unpack)

__all__ = ["MESSAGES", "Compressor", "Decompressor", "Error", "Header", "TruncatedError", "compress", "decompress", "decompress_into", "open",
           "pack", "quib_pack", "quib_pack_inputs", "read_header", "unpack", "__version__"]

MESSAGES = MappingProxyType(_quib.MESSAGES)


# (A namedtuple rather than typing.NamedTuple, whose import would cost
# python -m quib, the programs' door, most of its start.)
Header = namedtuple("Header", ["compressed_size", "uncompressed_size"])
Header.__doc__ = "The two sizes a container's 52-byte header declares."


def read_header(data) -> Header:
    """The sizes of the container header at the start of data (any
    bytes-like object of at least 52 bytes; quib.Error, "Can't read file",
    for fewer)."""
    return Header(*_quib.read_header(data))


def _command_line(args):
    return [os.fspath(a) for a in args]


def quib_pack(*args) -> tuple[int, str]:
    """Runs quib-pack in this process on args (its command line after the
    program's name: str, bytes or os.PathLike), the program's own code, with
    the GIL released: (status, messages), the messages being the lines it
    would have written to stderr (its failures and notes), "" when it said
    none. What it writes to stdout (-c, -l, -h) goes to the process's."""
    status, said = _quib.run_program("quib-pack", _command_line(args), True)
    return status, os.fsdecode(said)


def quib_pack_inputs(*args) -> tuple[list[str], str, int]:
    """The inputs quib-pack takes from args (as quib_pack takes them),
    with -r its walk of each directory, in the order it takes them, and
    nothing done with them: (paths, messages, status), the messages what
    the walk says (a file skipped, a directory it cannot read) and the
    status 1 when it failed somewhere or quib-pack refuses the arguments.
    For spreading one run's files over many processes or machines, each
    then done by quib_pack; each output is then checked against its own
    input alone, not against every input of the run."""
    paths, said, status = _quib.pack_inputs(_command_line(args))
    return [os.fsdecode(p) for p in paths], os.fsdecode(said), status
