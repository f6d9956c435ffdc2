# SPDX-License-Identifier: MIT
"""python -m quib: the quib and quib-pack programs, for a machine that has
the module but not the programs.

    python -m quib unpack INPUT.kd [OUTPUT]
    python -m quib pack [-d|-t|-l] [-m] [-r] [-f] [-c] [-k] [--rm] [-q] [-T N]
                        [--header-from ORIGINAL.kd] [--] INPUT [OUTPUT | INPUT...]

The same files, messages and exit statuses as the programs: silent on
success, one line on stderr and status 1 on every failure.
"""
import os
import signal
import stat
import sys
import time

from . import Compressor, Decompressor, Error, __version__, _quib
from ._file import _Reader, _Writer, write_all

# The programs' own words (src/cli/messages.h, compiled into the module).
WORDS = _quib.MESSAGES
UNPACK_USAGE = WORDS["unpack_usage"]
PACK_USAGE = WORDS["pack_usage"]
PACK_HELP = WORDS["pack_help"]
HEADER_SIZE = _quib.HEADER_SIZE
PIECE = 256 * 1024
MAX_SIZE = _quib.MAX_SIZE
MAX_THREADS = _quib.MAX_THREADS


class Failure(Exception):
    """A run's one line: the words, and the path they name (or None)."""

    def __init__(self, words, path=None):
        super().__init__(words)
        self.words = words
        self.path = path


def say(text):
    """Writes text to stderr as bytes: a path goes out as it was typed."""
    sys.stderr.flush()
    sys.stderr.buffer.write(text if isinstance(text, bytes) else os.fsencode(text))
    sys.stderr.buffer.flush()


def report(failure):
    if Progress.shown_now is not None:
        Progress.shown_now.clear()
    line = os.fsencode(failure.words)
    if failure.path is not None:
        line += b": " + os.fsencode(failure.path)
    say(line + b"\n")
    return 1


def regular_size(path):
    """The size of the regular file at path; -1 for anything else (a FIFO
    says nothing of its size), or nothing there."""
    try:
        facts = os.stat(path)
    except (OSError, ValueError):
        return -1
    return facts.st_size if stat.S_ISREG(facts.st_mode) else -1


def is_regular(f):
    try:
        return stat.S_ISREG(os.fstat(f.fileno()).st_mode)
    except (OSError, ValueError):
        return False


def discard(f, keep=0):
    """Closes a failed output and cuts it back to its first keep bytes
    when it is a regular file, through the handle already open: a FIFO's
    path is never opened again."""
    regular = is_regular(f)
    try:
        fd = os.dup(f.fileno()) if regular else -1
    except OSError:
        fd = -1
    try:
        f.close()
    except OSError:
        pass
    if fd >= 0:
        try:
            os.ftruncate(fd, keep)
        except OSError:
            pass
        os.close(fd)


def identity(facts):
    """Which file a stat result is, for the rule that no output is its own
    input: only files a write destroys have one (a terminal or a socket
    may well be both standard input and standard output)."""
    if stat.S_ISREG(facts.st_mode) or stat.S_ISBLK(facts.st_mode):
        return facts.st_dev, facts.st_ino
    return None


def identity_of_stream(f):
    try:
        return identity(os.fstat(f.fileno()))
    except (OSError, ValueError, AttributeError):
        return None


def identity_of_path(path):
    try:
        return identity(os.stat(path))
    except (OSError, ValueError):
        return None


def is_input(output_identity, inputs):
    return output_identity is not None and output_identity in inputs


class Unreadable:
    """What the C library makes of a directory: it opens, and every read
    fails (so that the failure is "Can't read file", as the programs say)."""

    def __init__(self, fd):
        self.fd = fd

    def fileno(self):
        return self.fd

    def read(self, size=-1):
        raise IsADirectoryError("a directory cannot be read")

    def close(self):
        os.close(self.fd)


def open_input(path):
    try:
        return open(path, "rb", buffering=0)
    except IsADirectoryError:
        return Unreadable(os.open(path, os.O_RDONLY))
    except OSError:
        raise Failure(WORDS["cannot_open"], path) from None


def read_fully(f, count):
    parts = []
    while count > 0:
        try:
            part = f.read(count)
        except OSError:
            return None
        if not part:
            break
        parts.append(part)
        count -= len(part)
    return b"".join(parts)


# ---- unpack: quib ----------------------------------------------------------

def unpack(args):
    if len(args) < 1 or len(args) > 2:
        say(UNPACK_USAGE)
        return 1
    input_path = args[0]
    try:
        source = open_input(input_path)
        output_path = args[1] if len(args) == 2 else input_path + ".bin"
        # Opening the output truncates it, which must never destroy the
        # input, whatever name the output has for it.
        if is_input(identity_of_path(output_path), [identity_of_stream(source)]):
            raise Failure(WORDS["same_file"], output_path)
        try:
            output = open(output_path, "wb")
        except OSError:
            raise Failure(WORDS["cannot_open"], output_path) from None
    except Failure as failure:
        return report(failure)
    try:
        decode_file(source, input_path, output)
    except Failure as failure:
        discard(output)
        return report(failure)
    try:
        output.close()
    except OSError:
        return report(Failure(WORDS["cannot_write"], output_path))
    return 0


def decode_file(source, input_path, output, output_path=None):
    """quib's run after the files are open, through quib.open's reader,
    which checks what quib checks in quib's order: a stream that cannot be
    read whole is reported as such even when it is invalid too, and an
    invalid stream even when writing failed first (the rest is still read).
    output None only checks. Failures name input_path, but for an invalid
    stream, which quib reports without a name (Failure.path None), and for
    a write that failed (output_path, or the output's own name)."""
    write_failed = False
    try:
        with _Reader(source, False) as reader:
            while piece := reader.read1(PIECE):
                if output is not None and not write_failed:
                    try:
                        write_all(output, piece)
                    except OSError:
                        write_failed = True
    except Error as error:
        words = getattr(error, "_words", str(error))
        raise Failure(words, None if words == WORDS["invalid"] else input_path) from None
    except OSError:
        raise Failure(WORDS["cannot_read"], input_path) from None
    if output is not None:
        try:
            output.flush()
        except OSError:
            write_failed = True
    if write_failed:
        raise Failure(WORDS["cannot_write"], output_path or getattr(output, "name", None))


# ---- pack: quib-pack -------------------------------------------------------

class Options:
    """quib-pack's command line, taken apart."""

    def __init__(self):
        self.mode = "pack"  # or "decompress", "test", "list"
        self.header_from = None
        self.paths = []
        self.threads = 0
        self.force = self.to_stdout = self.quiet = self.multiple = self.recursive = False
        self.remove_inputs = self.help = self.version = False
        self.unknown = None
        # A command line wrong in a way worth naming: its one line.
        self.problem = None


def parse_threads(text):
    if not text or not text.isdigit() or not text.isascii():
        return 0
    return min(int(text), MAX_THREADS)


SHORT_FLAGS = {"f": "force", "c": "to_stdout", "q": "quiet", "m": "multiple", "r": "recursive", "k": None,
               "h": "help", "V": "version"}
LONG_FLAGS = {"--force": "force", "--stdout": "to_stdout", "--quiet": "quiet", "--multiple": "multiple",
              "--recursive": "recursive", "--keep": None, "--rm": "remove_inputs", "--help": "help",
              "--version": "version"}
SHORT_MODES = {"d": "decompress", "t": "test", "l": "list"}
LONG_MODES = {"--decompress": "decompress", "--test": "test", "--list": "list"}


def parse_pack_arguments(args):
    """(options, understood), as quib-pack takes its command line apart."""
    o = Options()
    ok = True
    ended = False
    k = 0

    def value(inline):
        nonlocal k
        if inline is not None:
            return inline
        if k + 1 < len(args):
            k += 1
            return args[k]
        return None

    def set_threads(text):
        if text is None or o.threads != 0:
            return False
        o.threads = parse_threads(text)
        if o.threads == 0 and o.problem is None:
            o.problem = os.fsencode(WORDS["bad_thread_count"] + ": ") + os.fsencode(text) + b"\n"
        return o.threads != 0

    def set_mode(mode):
        if o.mode not in ("pack", mode):
            return False
        o.mode = mode
        return True

    def set_flag(name):
        if name is not None:  # -k: inputs are always kept
            setattr(o, name, True)

    while k < len(args):
        a = args[k]
        if not ended and a == "--":
            ended = True
        elif not ended and a.startswith("--"):
            name, equals, inline = a.partition("=")
            inline = inline if equals else None
            if name == "--threads":
                ok = set_threads(value(inline)) and ok
            elif name == "--header-from":
                v = value(inline)
                ok = v is not None and o.header_from is None and ok
                o.header_from = v if o.header_from is None else o.header_from
            elif name in LONG_MODES:
                ok = set_mode(LONG_MODES[name]) and inline is None and ok
            elif name in LONG_FLAGS:
                set_flag(LONG_FLAGS[name])
                ok = inline is None and ok
            elif o.unknown is None:
                o.unknown = a
        elif not ended and a.startswith("-") and a != "-":
            for at, c in enumerate(a[1:], 1):
                if c == "T":
                    ok = set_threads(value(a[at + 1:] or None)) and ok
                    break
                if c in SHORT_MODES:
                    ok = set_mode(SHORT_MODES[c]) and ok
                    continue
                if c not in SHORT_FLAGS:
                    if o.unknown is None:
                        o.unknown = a
                    break
                set_flag(SHORT_FLAGS[c])
        else:
            o.paths.append(a)
        k += 1
    if o.help or o.version or o.unknown is not None:
        return o, True
    if o.problem is not None or not ok:
        return o, False
    if o.recursive or o.mode in ("test", "list"):
        o.multiple = True
    if not o.paths:
        return o, False
    if o.mode in ("test", "list") and (o.to_stdout or o.header_from is not None or o.remove_inputs or o.force):
        return o, False
    if o.mode == "decompress" and o.header_from is not None:
        return o, False
    if o.multiple:
        # Each input goes beside itself: no standard streams, no one OUTPUT.
        return o, not o.to_stdout and "-" not in o.paths
    if len(o.paths) > 2 or (o.to_stdout and len(o.paths) == 2):
        return o, False
    from_stdin = o.paths[0] == "-"
    if from_stdin and len(o.paths) == 1 and not o.to_stdout:
        o.problem = os.fsencode(WORDS["stdin_needs_output"] + "\n")
        return o, False
    to_stdout = o.to_stdout or (len(o.paths) == 2 and o.paths[1] == "-")
    if o.remove_inputs and (from_stdin or to_stdout):
        return o, False
    return o, True


class Output:
    """Where the container goes, complete or absent: a regular file is
    written under a temporary name beside it and renamed into place once
    whole; a device or a FIFO is written as it is, and standard output
    where it stands."""

    def __init__(self, path, replace=False):
        self.path = path          # as the user named it, for messages
        self.target = path        # where the finished file is put
        self.replace = replace
        self.temp = None          # the file being written, until renamed
        self.direct = False
        self.file = None
        self.start = 0            # where this run's bytes begin

    @classmethod
    def checked(cls, path, replace, inputs):
        """The output at path, refused when it is one of the inputs (by
        file identity) or, unless replace, an existing regular file."""
        out = cls(path, replace)
        if is_input(identity_of_path(path), inputs):
            raise Failure(WORDS["same_file"], path)
        try:
            facts = os.lstat(path)
        except FileNotFoundError:
            return out
        except OSError:
            raise Failure(WORDS["cannot_open"], path) from None
        if stat.S_ISLNK(facts.st_mode):
            try:
                facts = os.stat(path)
            except OSError:
                raise Failure(WORDS["cannot_open"], path) from None
            if stat.S_ISREG(facts.st_mode):
                # The replacement goes where the link leads; the link stays.
                out.target = os.path.realpath(path)
        if stat.S_ISDIR(facts.st_mode):
            raise Failure(WORDS["cannot_open"], path)
        if not stat.S_ISREG(facts.st_mode):
            out.direct = True
        elif not replace:
            raise Failure(WORDS["exists"], path)
        return out

    @classmethod
    def stdout(cls, inputs):
        out = cls("-")
        out.direct = True
        out.file = sys.stdout.buffer
        if is_input(identity_of_stream(out.file), inputs):
            raise Failure(WORDS["same_file"], "-")
        if is_regular(out.file):
            # A failure cuts the file back to where this run began.
            out.start = os.lseek(out.file.fileno(), 0, os.SEEK_CUR)
            if appends(out.file):
                out.start = os.fstat(out.file.fileno()).st_size
        return out

    def open(self):
        if self.file is not None:
            return
        try:
            if self.direct:
                self.file = open(self.path, "wb")
            else:
                self.file = self._create_temporary()
        except OSError:
            raise Failure(WORDS["cannot_open"], self.path) from None

    def _create_temporary(self):
        mode = 0o666  # less the umask, as for any new file
        copy_mode = None
        if self.replace:
            try:
                copy_mode = stat.S_IMODE(os.stat(self.target).st_mode)
            except OSError:
                pass
        for attempt in range(100):
            name = f"{self.target}.unfinished-{os.getpid()}-{attempt}"
            # Set before the file exists, so that no moment has a file an
            # interrupt would leave behind.
            self.temp = name
            try:
                fd = os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600 if copy_mode is not None else mode)
            except FileExistsError:
                self.temp = None
                continue
            except OSError:
                self.temp = None
                raise
            if copy_mode is not None and hasattr(os, "fchmod"):
                try:
                    os.fchmod(fd, copy_mode)
                except OSError:
                    pass  # owner-only permissions: only stricter
            return os.fdopen(fd, "wb")
        raise FileExistsError(self.target)

    def finish(self):
        """Closes the output and puts it in place; on failure nothing is left."""
        try:
            self.file.close()
        except OSError:
            self.abandon()
            raise Failure(WORDS["cannot_write"], self.path) from None
        self.file = None
        if self.temp is None:
            return
        try:
            if self.replace:
                os.replace(self.temp, self.target)
            else:
                # A file that appeared at the target since the run began is
                # kept: a hard link fails rather than replace it.
                try:
                    os.link(self.temp, self.target)
                    os.unlink(self.temp)
                except FileExistsError:
                    raise
                except OSError:
                    if os.path.lexists(self.target):
                        raise FileExistsError(self.target) from None
                    os.rename(self.temp, self.target)
        except FileExistsError:
            self.abandon()
            raise Failure(WORDS["exists"], self.path) from None
        except OSError:
            self.abandon()
            raise Failure(WORDS["cannot_write"], self.path) from None
        self.temp = None

    def abandon(self):
        """After a failure or an interrupt: nothing of this run is left."""
        if self.file is not None:
            if self.temp is not None:
                try:
                    self.file.close()
                except OSError:
                    pass
            else:
                discard(self.file, self.start)
            self.file = None
        if self.temp is not None:
            try:
                os.unlink(self.temp)
            except OSError:
                pass
            self.temp = None


def appends(f):
    """Whether every write to f goes to the end of its file (a shell's >>)."""
    try:
        import fcntl
        return bool(fcntl.fcntl(f.fileno(), fcntl.F_GETFL) & os.O_APPEND)
    except (ImportError, OSError, ValueError, AttributeError):
        return False


class Interrupted(BaseException):
    """A SIGTERM or SIGHUP, raised where the run stands so that it unwinds
    and removes what it made, as Ctrl-C's KeyboardInterrupt does."""

    def __init__(self, number):
        super().__init__(number)
        self.number = number


def on_interrupt(number, frame):
    raise Interrupted(number)


class Progress:
    """quib-pack's line on a terminal's stderr, after a second of work: for
    one file, or with files set for a whole run, counting the files done."""

    shown_now = None  # the line on the terminal, cleared before a message

    def __init__(self, enabled, total, files=0):
        self.enabled, self.total = enabled, total
        self.files, self.files_done, self.bytes_done, self.file_read = files, 0, 0, 0
        self.start = time.monotonic()
        self.shown_at = 0.0
        self.shown = False

    def show(self, read):
        self.file_read = read
        if not self.enabled:
            return
        now = time.monotonic()
        if now - self.start < 1 or (self.shown and now - self.shown_at < 0.25):
            return
        mib = 1024.0 * 1024.0
        read += self.bytes_done
        speed = read / (now - self.start)
        line = f"{self.files_done}/{self.files} files, " if self.files else ""
        line += f"{read / mib:.1f} MiB read"
        if self.total > 0:
            line += f", {int(read * 100 / self.total)}%"
        line += f", {speed / mib:.1f} MiB/s"
        if self.total > 0 and speed > 0 and self.total >= read:
            left = int((self.total - read) / speed)
            line += f", {left // 60}:{left % 60:02d} left"
        say(f"\r{line:<72}")
        self.shown, self.shown_at = True, now
        Progress.shown_now = self

    def done(self, size):
        """A file of the run is done: it counts for its size, or for what
        was read of it when its size was not known (a FIFO)."""
        self.files_done += 1
        self.bytes_done += size if size >= 0 else self.file_read
        self.show(0)

    def clear(self):
        if self.shown:
            say("\r" + " " * 72 + "\r")
            self.shown = False
            Progress.shown_now = None


def pack(args):
    o, understood = parse_pack_arguments(args)
    if o.unknown is not None:
        say(os.fsencode(WORDS["unknown_option"] + ": ") + os.fsencode(o.unknown) + b"\n")
        say(PACK_USAGE)
        return 1
    if not understood:
        say(o.problem if o.problem is not None else PACK_USAGE)
        return 1
    if o.help:
        sys.stdout.write(PACK_USAGE + PACK_HELP)
        return 0
    if o.version:
        sys.stdout.write(f"quib-pack {__version__}\n")
        return 0
    for number in (getattr(signal, "SIGTERM", None), getattr(signal, "SIGHUP", None)):
        # A signal the shell had ignored (nohup, a background job) stays ignored.
        if number is not None and signal.getsignal(number) == signal.SIG_DFL:
            signal.signal(number, on_interrupt)
    try:
        return run_pack(o)
    except KeyboardInterrupt:
        number = signal.SIGINT
    except Interrupted as interrupt:
        number = interrupt.number
    # The run has removed what it made; now end as the signal would have.
    signal.signal(number, signal.SIG_DFL)
    os.kill(os.getpid(), number)
    return 1


def run_pack(o):
    run = Run(o)
    try:
        return run.main()
    except BaseException:
        # An interrupt, or anything unforeseen: nothing of the run is left.
        if run.output is not None:
            run.output.abandon()
        raise


class Run:
    """One quib-pack run over one file or many; output is set as soon as
    there is one to undo."""

    def __init__(self, o):
        self.o = o
        self.output = None
        self.original = None
        self.inputs = []  # the identities no output may have: ORIGINAL.kd's
        self.run_line = None  # a run over many files: its one progress line

    def main(self):
        o = self.o
        if o.header_from is not None:
            try:
                with open(o.header_from, "rb") as f:
                    self.original = read_fully(f, HEADER_SIZE)
                    self.inputs.append(identity_of_stream(f))
            except OSError:
                return report(Failure(WORDS["cannot_open"], o.header_from))
            if self.original is None or len(self.original) < HEADER_SIZE:
                return report(Failure(WORDS["cannot_read"], o.header_from))
        if not o.multiple:
            given = o.paths[1] if len(o.paths) == 2 else None
            to_stdout = o.to_stdout or given == "-"
            if o.mode == "decompress":
                return self.unpack_one(o.paths[0], given, to_stdout, test=False)
            return self.pack_one(o.paths[0], given, to_stdout)
        status = 0
        paths = []
        for path in o.paths:
            if o.recursive and os.path.isdir(path):
                status |= self.walk(path, paths)
            else:
                paths.append(path)
        total = [0, 0, 0]
        sizes = [regular_size(path) for path in paths]
        self.run_line = Progress(not o.quiet and o.mode != "list" and sys.stderr.isatty(),
                                 -1 if -1 in sizes else sum(sizes), len(paths))
        for path, size in zip(paths, sizes):
            self.run_line.file_read = 0
            if o.mode == "pack":
                status |= self.pack_one(path, None, False)
            elif o.mode == "list":
                status |= list_one(path, total)
            else:
                status |= self.unpack_one(path, None, False, test=o.mode == "test")
            self.run_line.done(size)
        self.run_line.clear()
        if o.mode == "list" and total[0] > 1:
            print_listing_line(total[1], total[2], "(total)")
        try:
            sys.stdout.flush()
        except OSError:
            status = 1
        return status

    def walk(self, directory, paths):
        """The files under directory, in name order. Symbolic links in it
        are not followed (a link may lead outside the tree, or round in a
        circle); devices and FIFOs are left alone. Packing skips
        containers; the other modes take only them."""
        try:
            names = sorted(os.listdir(directory), key=os.fsencode)
        except OSError:
            return report(Failure(WORDS["cannot_read"], directory))
        status = 0
        prefix = directory if directory.endswith(("/", os.sep)) else directory + "/"
        for name in names:
            path = prefix + name
            try:
                facts = os.lstat(path)
            except OSError:
                continue
            if stat.S_ISDIR(facts.st_mode):
                status |= self.walk(path, paths)
            elif not stat.S_ISREG(facts.st_mode):
                continue
            elif (self.o.mode == "pack") == path.endswith(".kd"):
                if self.o.mode == "pack" and not self.o.quiet:
                    say(os.fsencode(WORDS["skipped"] + ": ") + os.fsencode(path) + b"\n")
            else:
                paths.append(path)
        return status

    def remove_input(self, input_path):
        if not self.o.remove_inputs:
            return 0
        try:
            os.unlink(input_path)
        except OSError:
            return report(Failure(WORDS["cannot_remove"], input_path))
        return 0

    def pack_one(self, input_path, given, to_stdout):
        o = self.o
        source = None
        try:
            source = sys.stdin.buffer if input_path == "-" else open_input(input_path)
            inputs = [identity_of_stream(source)] + self.inputs
            output_path = "-" if to_stdout else given if given is not None else input_path + ".kd"
            # The output is never an input, by whatever name or descriptor.
            self.output = Output.stdout(inputs) if to_stdout else Output.checked(output_path, o.force, inputs)
            # Too large, or unreadable, is found out before the output exists.
            total = os.fstat(source.fileno()).st_size if is_regular(source) else -1
            if total > MAX_SIZE:
                raise Failure(WORDS["too_large"], input_path)
            try:
                first = source.read(PIECE)
            except OSError:
                raise Failure(WORDS["cannot_read"], input_path) from None
            self.output.open()
        except Failure as failure:
            close_input(source)
            self.output = None
            return report(failure)
        output = self.output
        progress = self.run_line or Progress(not o.quiet and sys.stderr.isatty(), total)
        try:
            encode_file(source, first, input_path, output.file, self.original, o.threads or -1, progress)
            output.finish()
        except (Failure, OSError) as error:
            failure = error if isinstance(error, Failure) else Failure(WORDS["cannot_write"], output_path)
            progress.clear()
            output.abandon()
            report(failure)
            if to_stdout:
                # Standard output is gone: leave without the interpreter's
                # own attempt to flush it, which would only add its words.
                os._exit(1)
            return 1
        finally:
            close_input(source)
        self.output = None
        return self.remove_input(input_path)

    def unpack_one(self, input_path, given, to_stdout, test):
        """Decodes one container as quib does, into its output (quib's name
        for it, or the one given), or with test only checks it. Every
        message names its file."""
        o = self.o
        source = None
        try:
            source = sys.stdin.buffer if input_path == "-" else open_input(input_path)
            if not test:
                output_path = "-" if to_stdout else given if given is not None else input_path + ".bin"
                inputs = [identity_of_stream(source)]
                self.output = Output.stdout(inputs) if to_stdout else Output.checked(output_path, o.force, inputs)
                self.output.open()
            decode_file(source, input_path, None if test else self.output.file, None if test else output_path)
            if not test:
                self.output.finish()
        except Failure as failure:
            close_input(source)
            if self.output is not None:
                self.output.abandon()
                self.output = None
            if failure.path is None:
                failure.path = input_path
            return report(failure)
        close_input(source)
        self.output = None
        return 0 if test else self.remove_input(input_path)


def close_input(source):
    if source is not None and source is not sys.stdin.buffer:
        try:
            source.close()
        except OSError:
            pass


def print_listing_line(stored, decoded, name):
    ratio = f"{100.0 * stored / decoded:.1f}%" if decoded else "-"
    sys.stdout.buffer.write(f"{stored:12d} {decoded:14d} {ratio:>7}  ".encode() + os.fsencode(name) + b"\n")


def list_one(input_path, total):
    """One line for a container: its size, the size its header declares for
    the decoded bytes, the first as a share of the second, and its name."""
    try:
        source = open_input(input_path)
    except Failure as failure:
        return report(failure)
    try:
        header = read_fully(source, HEADER_SIZE)
        size = os.fstat(source.fileno()).st_size if is_regular(source) else -1
    finally:
        close_input(source)
    if header is None or len(header) < HEADER_SIZE:
        return report(Failure(WORDS["cannot_read"], input_path))
    compressed_size, decoded = _quib.read_header(header)
    stored = size if size >= 0 else HEADER_SIZE + compressed_size
    if total[0] == 0:
        sys.stdout.buffer.write(f"{'compressed':>12} {'uncompressed':>14} {'ratio':>7}  name\n".encode())
    print_listing_line(stored, decoded, input_path)
    total[0] += 1
    total[1] += stored
    total[2] += decoded
    return 0


def encode_file(source, first, input_path, output, original, threads, progress):
    """The container, written by quib.open's writer: the header patched
    where the output stood, or the stream held for one that cannot seek."""
    writer = _Writer(output, False, original, threads)
    try:
        size = 0
        piece = first
        while piece:
            size += len(piece)
            writer.write(piece)
            progress.show(size)
            try:
                piece = source.read(1 << 20)
            except OSError:
                raise Failure(WORDS["cannot_read"], input_path) from None
        if not progress.files:
            progress.clear()
        writer.close()
    except Error:
        writer._abandon()
        raise Failure(WORDS["too_large"], input_path) from None
    except BaseException:
        writer._abandon()
        raise


USAGE = (
    "Usage: python -m quib unpack INPUT.kd [OUTPUT]\n"
    "       python -m quib pack [-d|-t|-l] [-m] [-r] [-f] [-c] [-k] [--rm] [-q] [-T N] [--header-from ORIGINAL.kd] "
    "[--] INPUT [OUTPUT | INPUT...]\n"
)


def main(argv=None):
    args = sys.argv[1:] if argv is None else argv
    if args[:1] == ["unpack"]:
        return unpack(args[1:])
    if args[:1] == ["pack"]:
        return pack(args[1:])
    if args in (["-h"], ["--help"]):
        sys.stdout.write(USAGE)
        return 0
    if args in (["-V"], ["--version"]):
        sys.stdout.write(f"quib {__version__}\n")
        return 0
    say(USAGE)
    return 1


if __name__ == "__main__":
    sys.exit(main())
