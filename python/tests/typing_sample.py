# SPDX-License-Identifier: MIT
"""Every public name of quib, used as a script would use it: mypy --strict
must find nothing wrong with it (check_python.sh runs it)."""
import array
import io
import mmap
import os
import tempfile

import quib

data: bytes = b"the words, the words again " * 100
stream: bytes = quib.compress(data, level=1, threads=2)
assert quib.decompress(stream, len(data)) == data
container: bytes = quib.pack(bytearray(data), header_from=memoryview(bytes(52)), threads=-1)
assert quib.unpack(container) == data
header: quib.Header = quib.read_header(container)
sizes: int = header.compressed_size + header.uncompressed_size
quib.compress(array.array("B", data))

c: quib.Compressor = quib.Compressor(level=5, threads=1)
piece: bytes = c.compress(data) + c.flush()
d: quib.Decompressor = quib.Decompressor(len(data))
out: bytes = d.decompress(piece, max_length=-1) + d.flush()
flags: bool = d.eof or d.needs_input
rest: bytes = d.unused_data

with tempfile.TemporaryDirectory() as folder:
    path = os.path.join(folder, "x.kd")
    with quib.open(path, "wb", threads=1) as w:
        w.write(data)
    with quib.open(path) as r:
        assert r.read() == data
    with open(path, "rb") as raw, quib.open(raw) as r2:
        line: bytes = r2.readline()
    with open(path, "r+b") as f, mmap.mmap(f.fileno(), 0) as mapped:
        quib.unpack(mapped)
    with quib.open(path, "rb") as r3:
        ahead: bytes = r3.peek(1)
        where: int = r3.seek(0, io.SEEK_END) + r3.tell()
    with quib.open(path, "wt", encoding="utf-8") as text_out:
        text_out.write("words\n")
    with quib.open(path, "rt", encoding="utf-8") as text_in:
        words: str = text_in.readline()
    wrapped = io.TextIOWrapper(quib.open(path), encoding="utf-8")
    wrapped.close()
stream_file: io.BufferedIOBase = quib.open(io.BytesIO(container))
stream_file.close()

try:
    quib.unpack(b"short")
except quib.Error as error:
    message: str = str(error)
print(quib.__version__, sizes, flags, len(rest), len(out), len(line))
