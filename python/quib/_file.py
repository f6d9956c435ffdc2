"""Container files as streams: quib.open, in the manner of gzip.open.

Reading checks what quib checks, in quib's order, and raises quib.Error
with quib's words; writing makes the very container quib-pack makes. Both
work a piece at a time, in constant memory (but for a stream written to a
file that cannot seek, which is held until close, as quib-pack holds it).
"""
import io
import os

from . import _quib
from ._quib import CANNOT_READ, HEADER_INVALID, INVALID, STREAM_MISSING, TOO_LARGE, Compressor, Decompressor, Error

HEADER_SIZE = _quib.HEADER_SIZE
# Compressed bytes read, and input handed to the encoder, at a time.
PIECE = 256 * 1024
MAX_SIZE = _quib.MAX_SIZE
# quib's words, and what its header check says, come from the library.



def _read_exactly(raw, count):
    """Up to count bytes, fewer only at the end of the file."""
    parts = []
    while count > 0:
        part = raw.read(count)
        if not part:
            break
        parts.append(part)
        count -= len(part)
    return b"".join(parts)


def write_all(raw, data):
    """Writes all of data, or raises OSError: a buffered writer may take
    only part of a piece when its pipe's reader has gone, and say so only
    by the count it returns."""
    view = memoryview(data)
    while view:
        n = raw.write(view)
        if not n:
            raise OSError("short write")
        view = view[n:]


def _bytes_after(raw):
    """How many bytes follow the current position, or None when the file
    cannot tell (a pipe)."""
    try:
        if not raw.seekable():
            return None
        here = raw.tell()
        end = raw.seek(0, io.SEEK_END)
        raw.seek(here)
        return end - here
    except (OSError, ValueError):
        return None


class _Reader(io.BufferedIOBase):
    """The decoded bytes of a container, read a piece at a time."""

    def __init__(self, raw, close_raw):
        self._raw = raw
        self._close_raw = close_raw
        header = _read_exactly(raw, HEADER_SIZE)
        if len(header) < HEADER_SIZE:
            raise Error(CANNOT_READ)
        self._compressed_size, self._size = _quib.read_header(header)
        available = _bytes_after(raw)
        # quib's checks, in quib's order: a stream that cannot be read whole
        # first, then one that cannot decode to the declared size, which is
        # still read whole first, so that a short one is reported as short.
        check = _quib.check_header(self._compressed_size, self._size, -1 if available is None else available)
        if check == STREAM_MISSING:
            raise Error(CANNOT_READ)
        self._invalid = check == HEADER_INVALID
        self._left = self._compressed_size  # stream bytes not yet read
        self._decoder = Decompressor(self._size)
        self._pending = b""  # decoded, not yet handed out
        self._done = False

    def readable(self):
        return True

    def _fail_after_reading_the_rest(self):
        """The stream is bad: if it cannot even be read whole, that is what
        quib says; otherwise it is invalid."""
        while self._left > 0:
            part = self._raw.read(min(PIECE, self._left))
            if not part:
                raise Error(CANNOT_READ)
            self._left -= len(part)
        raise Error(INVALID)

    def _fill(self, wanted):
        """Decodes until wanted bytes are pending or the output is complete."""
        while len(self._pending) < wanted and not self._done:
            if self._invalid:
                self._fail_after_reading_the_rest()
            if self._decoder.eof:
                # The output is complete; the rest of the stream must still
                # be there, as quib reads it all.
                self._decoder_done()
                break
            if self._decoder.needs_input:
                if self._left == 0:
                    self._fail_after_reading_the_rest()
                part = self._raw.read(min(PIECE, self._left))
                if not part:
                    raise Error(CANNOT_READ)
                self._left -= len(part)
            else:
                part = b""
            try:
                self._pending += self._decoder.decompress(part, max(PIECE, wanted - len(self._pending)))
            except Error:
                self._fail_after_reading_the_rest()

    def _decoder_done(self):
        while self._left > 0:
            part = self._raw.read(min(PIECE, self._left))
            if not part:
                raise Error(CANNOT_READ)
            self._left -= len(part)
        self._done = True

    def read(self, size=-1):
        self._check_open()
        if size is None or size < 0:
            self._fill(1 << 62)
            out, self._pending = self._pending, b""
            return out
        self._fill(size)
        out, self._pending = self._pending[:size], self._pending[size:]
        return out

    def read1(self, size=-1):
        self._check_open()
        if not self._pending:
            self._fill(1)
        if size is None or size < 0:
            size = len(self._pending)
        out, self._pending = self._pending[:size], self._pending[size:]
        return out

    def readinto(self, buffer):
        data = self.read(len(memoryview(buffer)))
        memoryview(buffer).cast("B")[: len(data)] = data
        return len(data)

    def readinto1(self, buffer):
        data = self.read1(len(memoryview(buffer)))
        memoryview(buffer).cast("B")[: len(data)] = data
        return len(data)

    def peek(self, size=0):
        self._check_open()
        self._fill(max(size, 1))
        return self._pending

    def readline(self, size=-1):
        self._check_open()
        line = bytearray()
        while size is None or size < 0 or len(line) < size:
            chunk = self.peek(1)
            if not chunk:
                break
            end = chunk.find(b"\n") + 1 or len(chunk)
            if size is not None and size >= 0:
                end = min(end, size - len(line))
            line += self.read(end)
            if line.endswith(b"\n"):
                break
        return bytes(line)

    def _check_open(self):
        if self.closed:
            raise ValueError("I/O operation on closed file")

    def close(self):
        if not self.closed:
            try:
                if self._close_raw:
                    self._raw.close()
            finally:
                super().close()


class _Writer(io.BufferedIOBase):
    """A container made from the bytes written to it, as quib-pack makes it."""

    def __init__(self, raw, close_raw, header, threads):
        self._raw = raw
        self._close_raw = close_raw
        self._header = header
        self._encoder = Compressor(threads=threads)
        self._size = 0
        self._stream_length = 0
        self._seekable = _seekable(raw)
        self._held = [] if not self._seekable else None
        if self._seekable:
            self._start = raw.tell()
            # Sizes zero until close: a container cut off halfway is one
            # that quib refuses, not one that looks whole.
            write_all(raw, _quib.write_header(header, 0, 0))

    def writable(self):
        return True

    def _put(self, stream):
        if not stream:
            return
        self._stream_length += len(stream)
        if self._stream_length > MAX_SIZE:
            raise Error(TOO_LARGE)
        if self._seekable:
            write_all(self._raw, stream)
        else:
            self._held.append(stream)

    def write(self, data):
        if self.closed:
            raise ValueError("I/O operation on closed file")
        view = memoryview(data).cast("B")
        if self._size + len(view) > MAX_SIZE:
            raise Error(TOO_LARGE)
        self._size += len(view)
        for at in range(0, len(view), PIECE):
            self._put(self._encoder.compress(view[at:at + PIECE]))
        return len(view)

    def close(self):
        if self.closed:
            return
        try:
            self._put(self._encoder.flush())
            header = _quib.write_header(self._header, self._stream_length, self._size)
            if self._seekable:
                end = self._raw.tell()
                self._raw.seek(self._start)
                write_all(self._raw, header)
                self._raw.seek(end)
            else:
                write_all(self._raw, header)
                for piece in self._held:
                    write_all(self._raw, piece)
                self._held = []
            self._raw.flush()
        finally:
            try:
                if self._close_raw:
                    self._raw.close()
            finally:
                super().close()


def _seekable(raw):
    try:
        return raw.seekable()
    except (AttributeError, OSError, ValueError):
        return False


def _original_header(header_from):
    """The first 52 bytes of an existing container, from its path (str or
    os.PathLike, as quib-pack's --header-from takes) or from its bytes (any
    bytes-like object, as quib.pack takes them)."""
    if header_from is None:
        return None
    if isinstance(header_from, (str, os.PathLike)):
        with io.open(header_from, "rb") as f:
            data = _read_exactly(f, HEADER_SIZE)
    else:
        data = bytes(memoryview(header_from).cast("B")[:HEADER_SIZE])
    if len(data) < HEADER_SIZE:
        raise Error(CANNOT_READ)
    return data


def open(file, mode="rb", *, header_from=None, threads=1):
    """Opens a container file as a stream of its decoded bytes.

    file is a path (str, bytes or os.PathLike) or a binary file object.
    mode "rb" (or "r") reads the decoded bytes, checking what quib checks,
    in quib's order, and raising quib.Error with quib's words; "wb" (or
    "w") writes a container of what is written, exactly the one quib-pack
    makes of the same bytes: header_from (the path of an existing container,
    str or os.PathLike, or its bytes) gives the header bytes that hold no
    size, and
    threads (1, -1 for every usable core) the threads that find matches.
    The result is an io.BufferedIOBase; close it, or use it in a with
    statement, to complete a container being written."""
    if mode not in ("rb", "r", "wb", "w"):
        raise ValueError(f"invalid mode: {mode!r} (quib.open takes 'rb' or 'wb')")
    writing = mode.startswith("w")
    if not writing and header_from is not None:
        raise ValueError("header_from is for writing")
    original = _original_header(header_from) if writing else None
    if isinstance(file, (str, bytes, os.PathLike)):
        raw = io.open(file, "wb" if writing else "rb")
        close_raw = True
    elif hasattr(file, "write" if writing else "read"):
        raw = file
        close_raw = False
    else:
        raise TypeError("file must be a path or a binary file object")
    try:
        if writing:
            return _Writer(raw, close_raw, original, threads)
        return _Reader(raw, close_raw)
    except BaseException:
        if close_raw:
            raw.close()
        raise
