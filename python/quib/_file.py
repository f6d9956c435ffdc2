# SPDX-License-Identifier: MIT
"""Container files as streams: quib.open, in the manner of gzip.open.

Reading checks what quib checks, in quib's order, and raises quib.Error
with quib's words; writing makes the very container quib-pack makes. Both
work a piece at a time, in constant memory (but for a stream written to a
file that cannot seek, which is held until close, as quib-pack holds it).
"""
import io
import os

from . import _quib
from ._quib import CANNOT_READ, INVALID, TOO_LARGE, Compressor, Error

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
    cannot tell (a pipe, or an object with no way to seek)."""
    try:
        if not raw.seekable():
            return None
        here = raw.tell()
        end = raw.seek(0, io.SEEK_END)
        raw.seek(here)
        return end - here
    except (AttributeError, OSError, ValueError):
        return None


def _error(words, name):
    """quib.Error with quib's words, then ": name" when there is a file name
    (a path, or a file object's name), as quib-pack names the file it means.
    The name is the error's filename, as on OSError; the bare words stay
    for python -m quib, which places the name as the programs do."""
    # A cut container is an EOFError too, as a cut stream is to gzip, bz2
    # and lzma.
    kind = _quib.TruncatedError if words == CANNOT_READ else Error
    if isinstance(name, (str, bytes)) and name:
        text = os.fsdecode(name)
        error = kind(f"{words}: {text}")
    else:
        text = None
        error = kind(words)
    error._words = words
    error.filename = text
    return error


class _Decoding(io.RawIOBase):
    """The decoded bytes of a container, as a raw stream: each readinto
    decodes straight into the caller's buffer what it can give. The
    library's container decoder makes quib's checks, in quib's order; here
    its verdicts get quib's words and the file's name."""

    def __init__(self, raw, close_raw, name="", mode="rb"):
        self._raw = raw
        self._close_raw = close_raw
        self.name = name
        self.mode = mode
        # Where the container starts, for a seek backwards (None: it
        # cannot be gone back to).
        self._start = raw.tell() if _seekable(raw) else None
        self._begin()

    def _begin(self):
        """The decoding from the start, as far as the header and its checks."""
        self._pos = 0  # decoded bytes handed out
        # The container's size, when the file can tell it: a stream longer
        # than what follows the header is then told as cut at once.
        self._available = _bytes_after(self._raw)
        self._unpacker = _quib.Unpacker(-1 if self._available is None else self._available)
        self._piece = memoryview(b"")  # container bytes read, not yet taken
        self._ended = False
        self._status = _quib.NEED_INPUT
        no_room = bytearray()
        while self._unpacker.header() is None:
            self._step(no_room)
        self._compressed_size, self._size = self._unpacker.header()

    def _step(self, out):
        """One run of the decoder into out; the bytes it wrote there."""
        if self._status == _quib.NEED_INPUT and not self._piece and not self._ended:
            # Never past the container: a file object is left just after it.
            piece = self._raw.read(min(PIECE, self._unpacker.wants()))
            self._ended = not piece
            self._piece = memoryview(piece or b"")
        taken, written, self._status = self._unpacker.run(self._piece, out, self._ended)
        self._piece = self._piece[taken:]
        if self._status == _quib.TRUNCATED:
            raise _error(CANNOT_READ, self.name)
        if self._status == _quib.CORRUPT:
            raise _error(INVALID, self.name)
        return written

    def _check_open(self):
        if self.closed:
            raise ValueError("I/O operation on closed file")

    def readable(self):
        self._check_open()
        return True

    def seekable(self):
        self._check_open()
        return self._start is not None

    def fileno(self):
        """The descriptor of the file the container is read from, where it
        has one."""
        self._check_open()
        return self._raw.fileno()

    def tell(self):
        self._check_open()
        return self._pos

    def seek(self, offset, whence=io.SEEK_SET):
        """Forward by decoding, backward by decoding again from the start,
        as gzip does; from the end by the size the header declares."""
        self._check_open()
        if whence == io.SEEK_SET:
            target = offset
        elif whence == io.SEEK_CUR:
            target = self._pos + offset
        elif whence == io.SEEK_END:
            target = self._size + offset
        else:
            raise ValueError(f"invalid whence: {whence!r}")
        if target < 0:
            raise ValueError(f"negative seek position {target}")
        if target < self._pos:
            if self._start is None:
                raise io.UnsupportedOperation("cannot seek backwards: the file cannot go back to its start")
            self._raw.seek(self._start)
            self._begin()
        scratch = bytearray(min(PIECE, max(target - self._pos, 0)))
        while self._pos < target:
            with memoryview(scratch) as view:
                if not self.readinto(view[:min(len(scratch), target - self._pos)]):
                    break
        return self._pos

    def close(self):
        if not self.closed:
            try:
                if self._close_raw:
                    self._raw.close()
            finally:
                super().close()

    def readinto(self, buffer):
        """Decoded bytes into buffer; 0 only once the whole stream has been
        read and its whole output given, as quib reads it all."""
        self._check_open()
        with memoryview(buffer) as view, view.cast("B") as out:
            written = 0
            while written == 0 and self._status in (_quib.NEED_INPUT, _quib.NEED_OUTPUT):
                if not out and self._pos < self._size:
                    break  # no room, and output still to come
                written = self._step(out)
            self._pos += written
            return written

    def readall(self):
        self._check_open()
        left = self._size - self._pos
        if self._available is not None and self._status in (_quib.NEED_INPUT, _quib.NEED_OUTPUT):
            # The file's size bounds the declared output (the header's
            # checks have held it to what the stream can make): all of it
            # at once, decoded into the very object returned.
            data, written, self._status = self._unpacker.read_all(self._piece, self._raw.read, left)
            self._piece = memoryview(b"")
            self._pos += written
            if self._status == _quib.TRUNCATED:
                raise _error(CANNOT_READ, self.name)
            if self._status != _quib.DONE or data is None:
                raise _error(INVALID, self.name)
            return data
        # A pipe's header could declare far more than its stream turns out
        # to fill: the output in pieces, as it comes.
        whole = bytearray(min(left, 1 << 20))
        parts = []
        at = 0
        while True:
            if at == len(whole) and self._pos < self._size:
                parts.append(whole)
                whole = bytearray(min(self._size - self._pos, 1 << 20))
                at = 0
            with memoryview(whole) as view:
                got = self.readinto(view[at:])
            if not got:
                break
            at += got
        del whole[at:]
        parts.append(whole)
        return bytes(parts[0]) if len(parts) == 1 else b"".join(parts)


class _Reader(io.BufferedReader):
    """The decoded bytes of a container, read a piece at a time: the
    standard buffered reader over the decoding, so that lines and small
    reads cost what they cost on any file."""

    def __init__(self, raw, close_raw, name="", mode="rb"):
        super().__init__(_Decoding(raw, close_raw, name, mode), buffer_size=PIECE)

    def seek(self, offset, whence=io.SEEK_SET):
        # The standard reader's seek takes no keywords; gzip's does.
        return super().seek(offset, whence)

    def tell(self):
        if self.closed:
            raise ValueError("I/O operation on closed file")
        return super().tell()


class _UnlessClosed:
    """A writer complete only once close() returns: a with block that ends
    by an exception, or a writer collected without close, abandons it
    (_abandon), so that what it wrote never looks complete."""

    def __exit__(self, kind, value, traceback):
        if kind is None:
            self.close()
        else:
            self._abandon()

    def __del__(self):
        try:
            self._abandon()
        except Exception:
            pass


class _Writer(_UnlessClosed, io.BufferedIOBase):
    """A container made from the bytes written to it, as quib-pack makes it.

    The container starts where the file stands. A file that can seek gets
    the stream as it comes, after a header whose sizes are written at
    close; one that cannot, or that appends every write at its end, gets
    it all at close. Until close completes it, the header says 0 for both
    sizes: a writer left by an exception, or collected without close,
    leaves a container quib refuses, never one that looks whole."""

    def __init__(self, raw, close_raw, header, threads, name="", mode="wb", level=9):
        self._raw = raw
        self._close_raw = close_raw
        self.name = name
        self.mode = mode
        self._header = header
        self._encoder = Compressor(level=level, threads=threads)
        self._size = 0
        self._stream_length = 0
        self._seekable = _seekable(raw) and not _appends(raw)
        self._held = [] if not self._seekable else None
        if self._seekable:
            self._start = raw.tell()
            write_all(raw, _quib.write_header(header, 0, 0))

    def _check_open(self):
        if self.closed:
            raise ValueError("I/O operation on closed file")

    def writable(self):
        self._check_open()
        return True

    def seekable(self):
        """True, as gzip's writers are: forward only (seek). The text layer
        asks, and writes a byte-order mark only at a position it knows."""
        self._check_open()
        return True

    def fileno(self):
        """The descriptor of the file the container goes to, where it has one."""
        self._check_open()
        return self._raw.fileno()

    def tell(self):
        """The decoded bytes written so far."""
        self._check_open()
        return self._size

    def seek(self, offset, whence=io.SEEK_SET):
        """Forward only, by writing zeros up to the position, as gzip's
        writers do: the container's bytes so far are already its own."""
        self._check_open()
        if whence == io.SEEK_CUR:
            offset += self._size
        elif whence != io.SEEK_SET:
            raise ValueError("seek from the end is not supported when writing")
        if offset < self._size:
            raise OSError("Negative seek in write mode")
        zeros = bytes(min(PIECE, offset - self._size))
        while self._size < offset:
            self.write(zeros[:offset - self._size])
        return self._size

    def _put(self, stream):
        if not stream:
            return
        self._stream_length += len(stream)
        if self._stream_length > MAX_SIZE:
            raise _error(TOO_LARGE, self.name)
        if self._seekable:
            write_all(self._raw, stream)
        else:
            self._held.append(stream)

    def write(self, data):
        self._check_open()
        view = memoryview(data).cast("B")
        if self._size + len(view) > MAX_SIZE:
            raise _error(TOO_LARGE, self.name)
        self._size += len(view)
        for at in range(0, len(view), PIECE):
            self._put(self._encoder.compress(view[at:at + PIECE]))
        return len(view)

    def close(self):
        """Completes the container: the rest of the stream, then the sizes."""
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
            _flush(self._raw)
        finally:
            self._release()

    def _abandon(self):
        """Closes without completing: what was written keeps sizes of 0,
        and a held stream is dropped."""
        if not self.closed:
            self._held = []
            try:
                _flush(self._raw)
            except (OSError, ValueError):
                pass
            finally:
                self._release()

    def _release(self):
        try:
            if self._close_raw:
                self._raw.close()
        finally:
            super().close()



class _TextWriter(_UnlessClosed, io.TextIOWrapper):
    """Text over a _Writer, unfinished as the _Writer is. (A plain
    TextIOWrapper closes the writer under it when its with block ends by an
    exception, and when it is collected, which would complete the
    container.)"""

    def _abandon(self):
        # Text not yet encoded goes with the rest of what was unfinished.
        if not self.buffer.closed:
            self.buffer._abandon()


def _seekable(raw):
    try:
        return raw.seekable()
    except (AttributeError, OSError, ValueError):
        return False


def _appends(raw):
    """Whether every write goes to the end of the file, wherever it stands
    (mode "ab", a shell's >>): such a file cannot go back to a header."""
    if "a" in str(getattr(raw, "mode", "")):
        return True
    try:
        import fcntl
        return bool(fcntl.fcntl(raw.fileno(), fcntl.F_GETFL) & os.O_APPEND)
    except (ImportError, AttributeError, OSError, ValueError, io.UnsupportedOperation):
        return False


def _flush(raw):
    flush = getattr(raw, "flush", None)
    if flush is not None:
        flush()


def _original_header(header_from):
    """The first 52 bytes of an existing container, from its path (str or
    os.PathLike, as quib-pack's --header-from takes) or from its bytes (any
    bytes-like object, as quib.pack takes them)."""
    if header_from is None:
        return None
    name = None
    if isinstance(header_from, (str, os.PathLike)):
        name = os.fspath(header_from)
        with io.open(header_from, "rb") as f:
            data = _read_exactly(f, HEADER_SIZE)
    else:
        data = bytes(memoryview(header_from).cast("B")[:HEADER_SIZE])
    if len(data) < HEADER_SIZE:
        raise _error(CANNOT_READ, name)
    return data


def _same_file(a, b):
    try:
        return os.path.samefile(a, b)
    except (OSError, ValueError):
        return False


_BINARY_MODES = {"rb": "rb", "r": "rb", "wb": "wb", "w": "wb", "xb": "xb", "x": "xb"}
_TEXT_MODES = {"rt": "rb", "wt": "wb", "xt": "xb"}


def open(file, mode="rb", *, header_from=None, level=9, threads=1, encoding=None, errors=None, newline=None):
    """Opens a container file as a stream of its decoded bytes.

    file is a path (str, bytes or os.PathLike) or a file object: any object
    with read (for reading) or write (for writing); one without seekable is
    taken as one that cannot seek. mode "rb" (or "r") reads the decoded
    bytes, checking what quib checks, in quib's order, and raising
    quib.Error with quib's words; the reader is an io.BufferedReader
    (peek, readline, iteration), seekable as gzip's readers are: forward by
    decoding, backward by decoding again from the start, from the end by the
    declared size. "wb" (or "w") writes a container of what is written,
    exactly the one quib-pack makes of the same bytes; "xb" (or "x") does
    too, but only as a new file (FileExistsError otherwise). header_from
    (the path of an existing container, str or os.PathLike, or its bytes)
    gives the header bytes that hold no size, level (1, the fastest, to 9,
    the smallest stream and the default, as quib-pack's -1 to -9) how hard
    the writer looks for matches, and threads (a count, 0 or -1 for every
    usable core) the threads that find them. "rt", "wt" and "xt"
    give an io.TextIOWrapper over the same, with encoding, errors and
    newline as io.open takes them.

    A container being written is complete once close() returns: a with
    block that ends normally closes it; one that ends by an exception, or a
    writer collected without close, leaves the header's sizes at 0, so that
    quib refuses what was written rather than take it for the whole. A file
    object is written from where it stands; one in append mode, or one that
    cannot seek, gets the whole container at close."""
    if mode in _TEXT_MODES:
        binary = open(file, _TEXT_MODES[mode], header_from=header_from, level=level, threads=threads)
        text = _TextWriter if mode != "rt" else io.TextIOWrapper
        try:
            return text(binary, encoding=io.text_encoding(encoding), errors=errors, newline=newline)
        except BaseException:
            binary.close()
            raise
    if mode not in _BINARY_MODES:
        raise ValueError(f"invalid mode: {mode!r} (quib.open takes 'rb', 'wb', 'xb', 'rt', 'wt' or 'xt')")
    if encoding is not None or errors is not None or newline is not None:
        raise ValueError("encoding, errors and newline are for text modes")
    raw_mode = _BINARY_MODES[mode]
    writing = raw_mode != "rb"
    if not writing and header_from is not None:
        raise ValueError("header_from is for writing")
    original = _original_header(header_from) if writing else None
    if isinstance(file, (str, bytes, os.PathLike)):
        if writing and isinstance(header_from, (str, os.PathLike)) and _same_file(header_from, file):
            # Opening the output would empty the container it copies from.
            raise _error("Output file is the input file", file if isinstance(file, (str, bytes)) else os.fspath(file))
        raw = io.open(file, raw_mode)
        close_raw = True
        name = file if isinstance(file, (str, bytes)) else os.fspath(file)
    elif hasattr(file, "write" if writing else "read"):
        raw = file
        close_raw = False
        name = getattr(file, "name", "")
    else:
        raise TypeError("file must be a path or a binary file object")
    try:
        if writing:
            return _Writer(raw, close_raw, original, threads, name, raw_mode, level)
        return _Reader(raw, close_raw, name, raw_mode)
    except BaseException:
        if close_raw:
            raw.close()
        raise
