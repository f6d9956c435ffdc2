# SPDX-License-Identifier: MIT
"""quib for Python: round trips, agreement with the programs, every error
with its type and words, every kind of buffer, threads, and the incremental
objects against the one-shot functions."""
import array
import glob
import io
import gzip
import mmap
import os
import random
import struct
import subprocess
import sys
import threading

import pytest

import quib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = os.path.join(ROOT, "examples")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def real_text(limit=3 << 20):
    """A few MiB of this machine's manual pages, or its headers."""
    out = bytearray()
    for path in sorted(glob.glob("/usr/share/man/man1/*.gz")):
        with gzip.open(path) as f:
            out += f.read()
        if len(out) >= limit:
            return bytes(out[:limit])
    for path in sorted(glob.glob("/usr/include/**/*.h", recursive=True)):
        out += read(path)
        if len(out) >= limit:
            return bytes(out[:limit])
    pytest.skip("no manual pages or headers on this machine")


def sample_inputs():
    rng = random.Random(12)
    return {
        "empty": b"",
        "one byte": b"x",
        "two bytes": b"xy",
        "odd length": b"abcde" * 41,
        "period 1": b"\0" * 10001,
        "period 3": b"abc" * 7777,
        "random": bytes(rng.getrandbits(8) for _ in range(100003)),
        "text with repeats": b" ".join(b"word%d" % (rng.randrange(300)) for _ in range(30000)),
    }


@pytest.mark.parametrize("name", list(sample_inputs()))
def test_round_trips(name):
    data = sample_inputs()[name]
    stream = quib.compress(data)
    assert quib.decompress(stream, len(data)) == data
    container = quib.pack(data)
    assert struct.unpack(">II", container[2:10]) == (len(stream), len(data))
    assert container[52:] == stream
    assert quib.unpack(container) == data


def test_round_trip_of_real_text():
    data = real_text()
    stream = quib.compress(data)
    assert len(stream) < len(data) * 0.6
    assert quib.decompress(stream, len(data)) == data


def test_shipped_sample_matches_the_programs():
    text = read(os.path.join(EXAMPLES, "sample.txt"))
    container = read(os.path.join(EXAMPLES, "sample.kd"))
    assert quib.pack(text) == container
    assert quib.unpack(container) == text


def programs():
    folder = os.environ.get("QUIB_PROGRAMS", os.path.join(ROOT, "build", "release", "bin"))
    pack, unpack = os.path.join(folder, "quib-pack"), os.path.join(folder, "quib")
    if not (os.access(pack, os.X_OK) and os.access(unpack, os.X_OK)):
        pytest.skip("the programs are not built (set QUIB_PROGRAMS)")
    return pack, unpack


def test_files_packed_by_the_programs_agree_byte_for_byte(tmp_path):
    pack, unpack = programs()
    data = real_text(1 << 20) + b"\x00\xff odd"
    (tmp_path / "in.bin").write_bytes(data)
    original = bytes(range(52)) + b"ignored"
    (tmp_path / "original.kd").write_bytes(original)
    subprocess.run([pack, "--header-from", "original.kd", "in.bin", "in.kd"], cwd=tmp_path, check=True)
    packed = (tmp_path / "in.kd").read_bytes()
    assert quib.pack(data, header_from=original) == packed
    assert quib.unpack(packed) == data
    (tmp_path / "mine.kd").write_bytes(quib.pack(data))
    subprocess.run([unpack, "mine.kd", "mine.out"], cwd=tmp_path, check=True)
    assert (tmp_path / "mine.out").read_bytes() == data


@pytest.mark.parametrize("level", [1, 2, 5, 8, 9])
def test_every_level_is_quib_packs_through_every_door(tmp_path, level):
    pack, _ = programs()
    data = real_text(1 << 20)
    (tmp_path / "in.bin").write_bytes(data)
    subprocess.run([pack, f"-{level}", "in.bin", "in.kd"], cwd=tmp_path, check=True)
    packed = (tmp_path / "in.kd").read_bytes()
    assert quib.pack(data, level=level) == packed
    assert quib.pack(data, level=level, threads=3) == packed
    assert quib.compress(data, level=level) == packed[52:]
    c = quib.Compressor(level=level, threads=2)
    assert c.compress(data[:1000]) + c.compress(data[1000:]) + c.flush() == packed[52:]
    with quib.open(tmp_path / "open.kd", "wb", level=level) as f:
        f.write(data)
    assert (tmp_path / "open.kd").read_bytes() == packed
    assert quib.unpack(packed) == data


def test_levels_order_their_sizes_and_refuse_what_is_no_level():
    data = real_text(1 << 20)
    sizes = [len(quib.compress(data, level=level)) for level in range(1, 10)]
    assert sizes == sorted(sizes, reverse=True) and sizes[-1] == len(quib.compress(data))
    for level, error in ((0, ValueError), (10, ValueError), (-1, ValueError), (2 ** 70, ValueError),
                         (True, TypeError), (1.0, TypeError), ("1", TypeError)):
        for call in (lambda: quib.compress(b"x", level=level), lambda: quib.pack(b"x", level=level),
                     lambda: quib.Compressor(level=level)):
            with pytest.raises(error):
                call()


def header(compressed_size, uncompressed_size):
    return b"\0\0" + struct.pack(">II", compressed_size, uncompressed_size) + b"\0" * 42


# flag word 20 00: pairs "AB" "CD", reference 00 23 (2 units back, 4 units
# long), pair "xy": "ABCDABCDABCDxy".
SAMPLE_STREAM = bytes([0x20, 0x00]) + b"ABCD" + bytes([0x00, 0x23]) + b"xy"


@pytest.mark.parametrize("call, error, message", [
    (lambda: quib.decompress(SAMPLE_STREAM, 15), quib.Error, "Invalid compressed data!"),
    (lambda: quib.decompress(SAMPLE_STREAM, 161), quib.Error, "Invalid compressed data!"),
    # 40 00 "AB" 00 20: a reference 2 units back from 1 unit in.
    (lambda: quib.decompress(bytes([0x40, 0, 65, 66, 0, 0x20]), 4), quib.Error, "Invalid compressed data!"),
    (lambda: quib.decompress(SAMPLE_STREAM, -1), ValueError, "size must not be negative"),
    (lambda: quib.decompress(SAMPLE_STREAM, 1 << 32), OverflowError, "size must be less than 4 GiB"),
    (lambda: quib.decompress(SAMPLE_STREAM, 1 << 80), OverflowError, "size must be less than 4 GiB"),
    (lambda: quib.decompress(SAMPLE_STREAM, "14"), TypeError, "size must be an int"),
    (lambda: quib.unpack(b"short"), quib.Error, "Can't read file"),
    (lambda: quib.unpack(header(11, 14) + SAMPLE_STREAM), quib.Error, "Can't read file"),
    (lambda: quib.unpack(header(0, 0) + SAMPLE_STREAM), quib.Error, "Can't read file"),
    (lambda: quib.unpack(header(10, 15) + SAMPLE_STREAM), quib.Error, "Invalid compressed data!"),
    (lambda: quib.unpack(header(10, 161) + SAMPLE_STREAM), quib.Error, "Invalid compressed data!"),
    (lambda: quib.pack(b"x", header_from=b"\0" * 51), quib.Error, "Can't read file"),
    (lambda: quib.Decompressor(-5), ValueError, "size must not be negative"),
    (lambda: quib.compress("text"), TypeError, None),
])
def test_errors(call, error, message):
    with pytest.raises(error) as caught:
        call()
    if message is not None:
        assert str(caught.value) == message


def test_error_is_a_value_error():
    assert issubclass(quib.Error, ValueError)


def test_valid_container_with_trailing_bytes_and_padding():
    padded = b"\xff\xff" + struct.pack(">II", 10, 14) + b"\xff" * 42 + SAMPLE_STREAM + b"tail"
    assert quib.unpack(padded) == b"ABCDABCDABCDxy"
    assert quib.unpack(memoryview(padded)) == b"ABCDABCDABCDxy"


def test_every_kind_of_buffer(tmp_path):
    data = b"buffers of every kind, of every kind, of every kind" * 50
    stream = quib.compress(data)
    container = quib.pack(data)
    (tmp_path / "c.kd").write_bytes(container)
    with open(tmp_path / "c.kd", "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
        kinds = [bytes, bytearray, memoryview, lambda b: array.array("B", b), lambda b: memoryview(b)[0:]]
        for make in kinds:
            assert quib.compress(make(data)) == stream
            assert quib.decompress(make(stream), len(data)) == data
            assert quib.unpack(make(container)) == data
            assert quib.pack(make(data), header_from=make(container)) == container
        assert quib.unpack(mapped) == data
        assert quib.pack(data, header_from=mapped) == container
    # A buffer of wider items is its bytes.
    words = array.array("H", range(1000))
    assert quib.decompress(quib.compress(words), len(words) * 2) == words.tobytes()
    with pytest.raises(BufferError):
        quib.compress(memoryview(data)[::2])


def test_threads_decode_in_parallel_to_the_same_bytes():
    data = real_text(2 << 20)
    stream = quib.compress(data)
    results = [None] * 8

    def work(k):
        results[k] = [quib.decompress(stream, len(data)) == data for _ in range(3)]

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [[True] * 3] * 8


def pieces(data, rng, largest):
    at = 0
    while at < len(data):
        n = rng.randint(1, largest)
        yield data[at:at + n]
        at += n


@pytest.mark.parametrize("largest", [1, 7, 1000, 200000])
def test_incremental_objects_match_the_one_shot_functions(largest):
    rng = random.Random(largest)
    for name, data in sample_inputs().items():
        stream = quib.compress(data)
        c = quib.Compressor()
        assert b"".join(c.compress(p) for p in pieces(data, rng, largest)) + c.flush() == stream, name
        d = quib.Decompressor(len(data))
        out = b""
        for p in pieces(stream, rng, largest):
            if d.eof:
                break  # the rest (an empty stream's flag word) is not needed
            out += d.decompress(p)
        out += d.flush()
        assert out == data, name
        assert d.eof
        assert stream.endswith(d.unused_data)


def test_every_thread_count_gives_the_same_stream():
    text = real_text(3 << 20)
    inputs = dict(sample_inputs(), **{"real text, several rounds": text})
    for name, data in inputs.items():
        stream = quib.compress(data)
        container = quib.pack(data)
        for threads in (2, 3, 8, -1):
            assert quib.compress(data, threads=threads) == stream, (name, threads)
            assert quib.pack(data, threads=threads) == container, (name, threads)
    rng = random.Random(5)
    stream = quib.compress(text)
    for threads in (1, 2, 5, -1, 0):
        c = quib.Compressor(threads=threads)
        assert b"".join(c.compress(p) for p in pieces(text, rng, 900000)) + c.flush() == stream, threads


def test_thread_counts_follow_the_one_rule():
    # 0 and -1: every usable core; past 256: 256, as quib-pack -T takes them.
    stream = quib.compress(b"one rule " * 999)
    for threads in (0, -1, 256, 257, 10 ** 11, 2 ** 63 - 1, 10 ** 100):
        assert quib.compress(b"one rule " * 999, threads=threads) == stream, threads


@pytest.mark.parametrize("threads", [-2, -100, -(10 ** 30)])
def test_bad_thread_counts_raise_value_error(threads):
    with pytest.raises(ValueError):
        quib.compress(b"abc", threads=threads)
    with pytest.raises(ValueError):
        quib.pack(b"abc", threads=threads)
    with pytest.raises(ValueError):
        quib.Compressor(threads=threads)
    with pytest.raises(TypeError):
        quib.compress(b"abc", threads="2")


def test_compressor_init_again_with_other_threads_starts_over():
    c = quib.Compressor(threads=4)
    c.compress(b"partial input " * 1000)
    c.__init__(threads=1)
    assert c.compress(b"abcabcabc") + c.flush() == quib.compress(b"abcabcabc")
    c.__init__(threads=6)
    assert c.compress(b"xyz" * 99999) + c.flush() == quib.compress(b"xyz" * 99999)


def test_a_threaded_compressor_goes_on_in_a_forked_child():
    # The rounds of a call run on threads that end with the call: a child
    # forked between calls has none to wait for, and finishes the stream.
    done = run_child("""
import os, quib
data = bytes(range(256)) * 40000 + b"words and words " * 200000
c = quib.Compressor(threads=4)
head = c.compress(data[:6000000])
pid = os.fork()
if pid == 0:
    ok = head + c.compress(data[6000000:]) + c.flush() == quib.compress(data)
    os._exit(0 if ok else 3)
_, status = os.waitpid(pid, 0)
assert os.waitstatus_to_exitcode(status) == 0, status
assert head + c.compress(data[6000000:]) + c.flush() == quib.compress(data)
print("ok")
""")
    assert done.stdout == "ok\n", done.stderr


def test_decompressor_max_length_eof_and_unused_data():
    data = b"abc" * 5000
    stream = quib.compress(data)
    d = quib.Decompressor(len(data))
    out = d.decompress(stream + b"after", max_length=100)
    assert len(out) == 100 and not d.needs_input and not d.eof
    while not d.eof:
        out += d.decompress(b"", max_length=1000)
    assert out == data
    assert d.unused_data == b"after"
    assert d.flush() == b""
    assert d.decompress(b"more") == b""
    assert d.unused_data == b"aftermore"


def test_decompressor_errors():
    d = quib.Decompressor(15)
    assert d.decompress(SAMPLE_STREAM) == b"ABCDABCDABCDxy"
    assert d.needs_input
    with pytest.raises(quib.Error, match="^Invalid compressed data!$"):
        d.flush()  # one byte short
    d = quib.Decompressor(10)
    with pytest.raises(quib.Error, match="^Invalid compressed data!$"):
        d.decompress(bytes([0x40, 0, 65, 66, 0, 0x20]))
    with pytest.raises(quib.Error):
        d.decompress(b"")
    c = quib.Compressor()
    c.flush()
    with pytest.raises(ValueError, match="flushed"):
        c.compress(b"x")


def test_version_is_the_projects():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        text = f.read()
    version = text.split("project(quib VERSION ", 1)[1].split()[0]
    assert quib.__version__ == version


def test_docstrings_and_type_hints_ship():
    for thing in (quib, quib.compress, quib.decompress, quib.pack, quib.unpack, quib.Compressor,
                  quib.Decompressor, quib.Decompressor.decompress, quib.Decompressor.flush,
                  quib.Compressor.compress, quib.Compressor.flush, quib.Error):
        assert thing.__doc__, thing
    folder = os.path.dirname(quib.__file__)
    assert os.path.exists(os.path.join(folder, "py.typed"))
    assert os.path.exists(os.path.join(folder, "__init__.pyi"))


# ---- Objects that cannot crash, and streams cut anywhere ------------------

def run_child(code, limit_bytes=None):
    """Runs code in a child interpreter (a crash there fails the test, not
    the run), under an address-space cap when given."""
    prefix = ""
    if limit_bytes:
        prefix = f"import resource; resource.setrlimit(resource.RLIMIT_AS, ({limit_bytes}, {limit_bytes}))\n"
    return subprocess.run([sys.executable, "-c", prefix + code], capture_output=True, text=True, timeout=300)


def test_objects_made_without_init_refuse_every_call():
    done = run_child("""
import quib
for make, calls in (
        (lambda: quib.Decompressor.__new__(quib.Decompressor),
         (lambda d: d.decompress(b"x"), lambda d: d.flush())),
        (lambda: quib.Compressor.__new__(quib.Compressor),
         (lambda c: c.compress(b"x"), lambda c: c.flush()))):
    for call in calls:
        try:
            call(make())
        except ValueError as e:
            assert "not set up" in str(e), e
        else:
            raise AssertionError("no error")
d = quib.Decompressor.__new__(quib.Decompressor)
assert d.unused_data == b"" and not d.eof and not d.needs_input
d.__init__(3)
assert d.decompress(quib.compress(b"abc")) == b"abc" and d.eof
print("ok")
""")
    assert done.returncode == 0, done.stderr
    assert done.stdout == "ok\n"


def test_each_load_of_the_module_has_its_own_error_and_types():
    # The module keeps its exception and types per instance: a second load
    # (as a subinterpreter makes) raises its own Error, from functions and
    # from methods alike, and shares nothing with the first.
    import importlib.util
    found = importlib.util.find_spec("quib._quib")
    other = importlib.util.module_from_spec(found)
    found.loader.exec_module(other)
    assert other.Error is not quib.Error and other.Decompressor is not quib.Decompressor
    corrupt = bytes([0x40, 0, 65, 66, 0, 0x20])
    for call in (lambda: other.decompress(corrupt, 4), lambda: other.Decompressor(10).decompress(corrupt),
                 lambda: other.unpack(b"short")):
        with pytest.raises(other.Error) as raised:
            call()
        assert not isinstance(raised.value, quib.Error)
    assert other.decompress(SAMPLE_STREAM, 14) == b"ABCDABCDABCDxy"


class DecompressorOfMine(quib.Decompressor):
    pass


@pytest.mark.parametrize("call, error", [
    (lambda d: d.decompress(), TypeError),
    (lambda d: d.decompress(b"", 1, 2), TypeError),
    (lambda d: d.decompress(b"", size=1), TypeError),
    (lambda d: d.decompress(b"", data=b""), TypeError),
    (lambda d: d.decompress(b"", max_length="1"), TypeError),
    (lambda d: d.decompress(b"", max_length=1 << 80), OverflowError),
    (lambda d: d.flush(b""), TypeError),
    (lambda d: d.flush(data=b""), TypeError),
])
def test_decompressor_misuse_raises_before_touching_the_stream(call, error):
    d = DecompressorOfMine(14)
    with pytest.raises(error):
        call(d)
    assert d.decompress(data=SAMPLE_STREAM[:5], max_length=3) == b"ABC"
    assert d.decompress(SAMPLE_STREAM[5:]) + d.flush() == b"DABCDABCDxy"


def test_subclasses_raise_the_modules_error_and_refuse_when_not_set_up():
    d = DecompressorOfMine(10)
    d.note = "a subclass may hold attributes"
    with pytest.raises(quib.Error, match="^Invalid compressed data!$"):
        d.decompress(bytes([0x40, 0, 65, 66, 0, 0x20]))

    class Careless(quib.Compressor):
        def __init__(self):
            pass  # forgets the base's __init__

    with pytest.raises(ValueError, match="not set up"):
        Careless().compress(b"x")


def test_every_two_piece_cut_of_a_stream_decodes_whole():
    rng = random.Random(7)
    sizes = list(range(66)) + [1000, 4097, 70001]
    for size in sizes:
        data = bytes(rng.choice(b"abcab\x00\xff") for _ in range(size))
        stream = quib.compress(data)
        for cut in range(len(stream) + 1):
            d = quib.Decompressor(size)
            out = d.decompress(stream[:cut]) + d.decompress(stream[cut:])
            out += d.flush()
            assert out == data, (size, cut)
            assert d.eof
            # What the output did not need is the stream's own tail.
            assert stream.endswith(d.unused_data)


def test_bytes_after_the_output_go_to_unused_data():
    stream = quib.compress(b"abcdef")
    d = quib.Decompressor(6)
    assert d.decompress(stream + b"XY") == b"abcdef"
    assert d.decompress(b"") == b""
    assert d.decompress(b"Z") == b""
    assert d.decompress(memoryview(b"W")) == b""
    assert d.unused_data == b"XYZW"
    assert d.flush() == b""
    e = quib.Decompressor(0)
    assert e.decompress(b"") == b"" and e.eof
    assert e.decompress(quib.compress(b"")) == b"" and e.unused_data == quib.compress(b"")


def test_init_again_from_another_thread_never_crashes():
    done = run_child("""
import threading, quib
data = b"the same words again and again " * 20000
c = quib.Compressor(threads=2)
stop = False
def again():
    while not stop:
        c.__init__(threads=1)
        c.__init__(threads=3)
workers = [threading.Thread(target=lambda: [c.compress(data) for _ in range(10)]) for _ in range(8)]
other = threading.Thread(target=again)
other.start()
for w in workers: w.start()
for w in workers: w.join()
stop = True
other.join()
c.__init__()
assert c.compress(data) + c.flush() == quib.compress(data)
d = quib.Decompressor(len(data))
stream = quib.compress(data)
def feed():
    try:
        d.decompress(stream[:1000])
    except (ValueError, quib.Error):
        pass
ts = [threading.Thread(target=feed) for _ in range(8)] + [threading.Thread(target=lambda: d.__init__(5))]
for t in ts: t.start()
for t in ts: t.join()
print("ok")
""")
    assert done.returncode == 0, done.stderr
    assert done.stdout == "ok\n"


def test_a_call_that_runs_out_of_memory_never_gives_a_wrong_result():
    # 400 MB of output from a 27 MB stream, under a 300 MB cap: the output
    # cannot be made whole at once. Afterwards the object either refuses
    # every call or, given the same input and asked for less at a time,
    # gives exactly the right bytes; never a short or wrong result as if
    # nothing had happened.
    done = run_child("""
import quib
groups = 800000
first = bytes([0x7F, 0xFF, 0x61, 0x62]) + bytes([0x00, 0x1F]) * 15
rest = (bytes([0xFF, 0xFF]) + bytes([0x00, 0x1F]) * 16) * (groups - 1)
stream = first + rest
size = 2 + 15 * 32 + (groups - 1) * 512
d = quib.Decompressor(size)
try:
    d.decompress(stream)
except MemoryError:
    pass
else:
    raise SystemExit("no MemoryError")
total = 0
data = stream  # the failed call took none of it
try:
    while not d.eof:
        piece = d.decompress(data, max_length=8 << 20)
        data = b""
        assert piece == b"ab" * (len(piece) // 2), "wrong bytes"
        total += len(piece)
    assert total == size, (total, size)
    print("whole")
except ValueError as e:
    assert total == 0 and "failed halfway" in str(e), e
    print("refused")
""", limit_bytes=300 << 20)
    assert done.returncode == 0, done.stderr + done.stdout
    assert done.stdout in ("whole\n", "refused\n")


def test_read_header():
    container = quib.pack(b"hello, hello, hello")
    h = quib.read_header(container)
    assert h == quib.Header(len(container) - 52, 19)
    assert (h.compressed_size, h.uncompressed_size) == (len(container) - 52, 19)
    assert quib.read_header(bytearray(b"\0\0\x01\x02\x03\x04\x05\x06\x07\x08" + bytes(42))) == (
        0x01020304, 0x05060708)
    with pytest.raises(quib.Error, match="Can't read file"):
        quib.read_header(container[:51])


def test_every_function_and_method_has_a_signature():
    import inspect
    for thing in (quib.compress, quib.decompress, quib.pack, quib.unpack, quib.read_header, quib.Compressor,
                  quib.Decompressor, quib.Decompressor.decompress, quib.Decompressor.flush,
                  quib.Compressor.compress, quib.Compressor.flush):
        inspect.signature(thing)
    assert list(inspect.signature(quib.compress).parameters) == ["data", "level", "threads"]
    assert list(inspect.signature(quib.Decompressor.decompress).parameters) == ["self", "data", "max_length"]


# ---- quib.open ------------------------------------------------------------

def uneven_pieces(data, seed):
    rng = random.Random(seed)
    at = 0
    while at < len(data):
        n = rng.choice([1, 7, 1000, 70000, 300000])
        yield data[at:at + n]
        at += n


def test_open_writes_exactly_what_quib_pack_writes(tmp_path):
    pack, _ = programs()
    original = bytes(range(100, 152))
    (tmp_path / "original.kd").write_bytes(original + b"rest")
    for name, data in {"text": real_text(1 << 20) + b"odd", "empty": b"", "one byte": b"x"}.items():
        (tmp_path / "in.bin").write_bytes(data)
        subprocess.run([pack, "-f", "in.bin", "by-pack.kd"], cwd=tmp_path, check=True)
        subprocess.run([pack, "-f", "--header-from", "original.kd", "in.bin", "by-pack-h.kd"], cwd=tmp_path,
                       check=True)
        with quib.open(tmp_path / "mine.kd", "wb", threads=2) as f:
            for piece in uneven_pieces(data, 1):
                f.write(piece)
        assert (tmp_path / "mine.kd").read_bytes() == (tmp_path / "by-pack.kd").read_bytes(), name
        with quib.open(str(tmp_path / "mine-h.kd"), "w", header_from=tmp_path / "original.kd") as f:
            f.write(memoryview(data))
        assert (tmp_path / "mine-h.kd").read_bytes() == (tmp_path / "by-pack-h.kd").read_bytes(), name
        # A file object that cannot seek: the stream is held until close.
        read_end, write_end = os.pipe()
        got = []
        reader = threading.Thread(target=lambda: got.append(os.fdopen(read_end, "rb").read()))
        reader.start()
        with os.fdopen(write_end, "wb") as pipe, quib.open(pipe, "wb") as f:
            f.write(data)
        reader.join()
        assert got[0] == (tmp_path / "by-pack.kd").read_bytes(), name


def test_open_reads_what_quib_reads(tmp_path):
    pack, unpack = programs()
    data = real_text(1 << 20) + b"\nlast line without an end"
    (tmp_path / "in.bin").write_bytes(data)
    subprocess.run([pack, "in.bin", "in.kd"], cwd=tmp_path, check=True)
    with quib.open(tmp_path / "in.kd") as f:
        assert isinstance(f, io.BufferedIOBase) and f.readable() and not f.writable()
        assert f.read(10) + f.read1(1000) + f.read() == data
        assert f.read() == b""
    with quib.open(tmp_path / "in.kd", "r") as f:
        assert list(f) == data.splitlines(keepends=True)
    with open(tmp_path / "in.kd", "rb") as raw, quib.open(raw) as f:
        buffer = bytearray(len(data) + 10)
        assert f.readinto(buffer) == len(data) and buffer[:len(data)] == data
    with pytest.raises(ValueError):
        f.read()


def test_open_reads_as_a_plain_file_of_the_same_bytes_reads():
    # Every way of reading, mixed at random, across the reader's pieces,
    # gives what the same calls give on the decoded bytes themselves; so
    # does a read of the rest after a few pieces (where the rest of the
    # stream is decoded at once).
    import random
    data = real_text(1 << 20) + b"x" * 300000 + b"\n" + real_text(200000)
    container = quib.pack(data)
    for seed in range(4):
        rng = random.Random(seed)
        ours, plain = quib.open(io.BytesIO(container)), io.BytesIO(data)
        while True:
            n = rng.choice([0, 1, 7, 4096, 65537, 300001])
            call = rng.choice(["read", "read1", "readline", "line", "peek", "readinto", "readinto1"])
            if call == "read":
                got, want = ours.read(n), plain.read(n)
            elif call == "read1":
                # Any count up to n will do; the bytes must be the next ones.
                got = ours.read1(n)
                assert 0 < len(got) <= n or n == 0 or not plain.getbuffer()[plain.tell():]
                want = plain.read(len(got))
            elif call == "readline":
                got, want = ours.readline(n), plain.readline(n)
            elif call == "line":
                got, want = ours.readline(), plain.readline()
            elif call == "peek":
                got, want = ours.peek(n)[:1], data[plain.tell():plain.tell() + 1]
            else:
                buffer = bytearray(n)
                count = getattr(ours, call)(buffer)
                got = bytes(buffer[:count])
                want = plain.read(count if call == "readinto1" else n)
            assert got == want, (seed, call, n)
            if rng.random() < 0.02 or plain.tell() == len(data):
                assert ours.read() == plain.read()
                assert ours.read() == b"" and ours.read1(5) == b""
                break


def quib_words(unpack, path):
    """What quib says of a file, without the path."""
    done = subprocess.run([unpack, str(path), str(path) + ".out"], capture_output=True, text=True)
    return None if done.returncode == 0 else done.stderr.strip().split(": ")[0]


@pytest.mark.parametrize("name, container", [
    ("header cut short", bytes(30)),
    ("compressed_size 0", header(0, 0)),
    ("stream longer than the file", header(11, 14) + SAMPLE_STREAM),
    ("more output than any stream that long", header(10, 161) + SAMPLE_STREAM),
    ("more output than possible and a short stream", header(20, 321) + SAMPLE_STREAM),
    ("stream ends before the output", header(10, 15) + SAMPLE_STREAM),
    # 40 00: "AB", then 00 20: 2 units back from 1 unit in.
    ("reference before the start", header(8, 10) + bytes([0x40, 0, 65, 66, 0, 0x20, 120, 121])),
    ("trailing bytes and padding", header(12, 14) + SAMPLE_STREAM + b"\0\0trailing"),
])
def test_open_fails_as_quib_fails(tmp_path, name, container):
    _, unpack = programs()
    path = tmp_path / "in.kd"
    path.write_bytes(container)
    expected = quib_words(unpack, path)
    # The words are quib's, followed by the file they are about: the path,
    # or a file object's name; a nameless object gets the words alone.
    for source, named in ((path, str(path)), (io.BytesIO(container), None)):
        try:
            with quib.open(source) as f:
                got = f.read()
            words = filename = None
        except quib.Error as e:
            words, filename = str(e), e.filename
        if expected is None:
            assert words is None and got == b"ABCDABCDABCDxy", name
        else:
            assert words == (f"{expected}: {named}" if named else expected), name
            assert filename == named, name


def test_reader_leaves_a_file_object_just_past_the_container():
    # What follows a container in a file object is the caller's: the reader
    # never reads into it, whole or in pieces, seekable or not.
    data = real_text(200000)
    first, second = quib.pack(data), b"what follows"
    for make in (io.BytesIO, lambda b: OnlyRead(b)):
        f = make(first + second)
        with quib.open(f) as r:
            assert r.read() == data
        assert f.read() == second
        f = make(first + second)
        with quib.open(f) as r:
            assert b"".join(iter(lambda: r.read(1000), b"")) == data
        assert f.read() == second


def test_open_takes_constant_memory():
    # 768 MiB through a container and back, in pieces: the peak stays far
    # below what holding either would take.
    done = run_child("""
import os, resource, tempfile, quib
piece = bytes(range(256)) * 4096  # 1 MiB
path = os.path.join(tempfile.mkdtemp(), "big.kd")
with quib.open(path, "wb", threads=2) as f:
    for k in range(768):
        f.write(piece[k % 256:] + piece[:k % 256])
total = 0
with quib.open(path) as f:
    while True:
        chunk = f.read(1 << 20)
        if not chunk:
            break
        total += len(chunk)
os.remove(path)
assert total == 768 << 20, total
# The peak of this process since its start: /proc's high-water mark, which
# starts afresh at exec, where ru_maxrss may carry the parent's.
try:
    with open("/proc/self/status") as status:
        print(next(int(line.split()[1]) for line in status if line.startswith("VmHWM:")) // 1024)
except OSError:
    print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss // 1024)
""")
    assert done.returncode == 0, done.stderr
    assert int(done.stdout) < 64, f"peak {done.stdout.strip()} MiB"


def test_decompress_into_fills_a_callers_buffer():
    data = b"abcabcabc, and then some words" * 1000
    stream = quib.compress(data)
    for buffer in (bytearray(len(data)), memoryview(bytearray(len(data))), array.array("B", bytes(len(data)))):
        assert quib.decompress_into(stream, buffer) == len(data)
        assert bytes(buffer) == data
    with pytest.raises(quib.Error, match="^Invalid compressed data!$"):
        quib.decompress_into(stream, bytearray(len(data) + 1))
    with pytest.raises(BufferError):
        quib.decompress_into(stream, bytes(len(data)))  # not writable
    assert quib.decompress_into(stream, bytearray(0)) == 0


# ---- Writers that never pass off a damaged file as whole, and arguments
# taken as CPython's own modules take them ----------------------------------

def test_open_writes_where_a_file_object_stands_and_appends_whole(tmp_path):
    data = real_text(300000)
    container = quib.pack(data)
    for mode in ("r+b", "ab"):
        path = tmp_path / f"out-{mode[0]}.kd"
        path.write_bytes(b"PREFIX")
        with open(path, mode) as raw:
            raw.seek(0, io.SEEK_END)
            with quib.open(raw, "wb") as f:
                f.write(data)
        assert path.read_bytes() == b"PREFIX" + container, mode


class OnlyRead:
    def __init__(self, data):
        self.stream = io.BytesIO(data)

    def read(self, size=-1):
        return self.stream.read(size)


class OnlyWrite:
    def __init__(self):
        self.parts = []

    def write(self, data):
        self.parts.append(bytes(data))
        return len(data)


def test_open_takes_objects_with_only_read_or_write():
    data = b"only the one method, " * 5000
    with quib.open(OnlyRead(quib.pack(data))) as f:
        assert f.read() == data
    sink = OnlyWrite()
    with quib.open(sink, "wb") as f:
        f.write(data)
    assert b"".join(sink.parts) == quib.pack(data)


def test_unfinished_writer_never_looks_complete(tmp_path):
    data = b"half a job " * 30000
    path = tmp_path / "unfinished.kd"
    with pytest.raises(RuntimeError):
        with quib.open(path, "wb") as f:
            f.write(data)
            raise RuntimeError("the job failed halfway")
    assert quib.read_header(path.read_bytes()[:52]) == (0, 0)
    with pytest.raises(quib.Error):
        quib.unpack(path.read_bytes())
    # Collected without close: the same.
    f = quib.open(tmp_path / "dropped.kd", "wb")
    f.write(data)
    del f
    assert quib.read_header((tmp_path / "dropped.kd").read_bytes()[:52]) == (0, 0)
    # A stream held for a pipe is dropped: nothing that could be taken whole.
    sink = OnlyWrite()
    with pytest.raises(RuntimeError):
        with quib.open(sink, "wb") as f:
            f.write(data)
            raise RuntimeError
    assert sink.parts == []


@pytest.mark.parametrize("mode", ["wt", "xt"])
def test_unfinished_text_writer_never_looks_complete(tmp_path, mode):
    # A character the encoding lacks fails the second write; the text
    # written before it must not pass for the whole file.
    path = tmp_path / "text.kd"
    with pytest.raises(UnicodeEncodeError):
        with quib.open(path, mode, encoding="ascii") as f:
            f.write("abc")
            f.write("\u00e9")
    assert quib.read_header(path.read_bytes()[:52]) == (0, 0)
    with pytest.raises(quib.Error):
        quib.unpack(path.read_bytes())
    # Collected without close: the same.
    dropped = tmp_path / "dropped.kd"
    f = quib.open(dropped, mode, encoding="utf-8")
    f.write("half a page\n" * 1000)
    del f
    assert quib.read_header(dropped.read_bytes()[:52]) == (0, 0)
    # Closed, it is whole.
    done = tmp_path / "done.kd"
    with quib.open(done, mode, encoding="utf-8") as f:
        f.write("caf\u00e9\n")
    assert quib.unpack(done.read_bytes()) == "caf\u00e9\n".encode()


def test_open_refuses_to_write_over_its_header_source(tmp_path):
    container = quib.pack(b"keep me")
    (tmp_path / "a.kd").write_bytes(container)
    os.link(tmp_path / "a.kd", tmp_path / "b.kd")
    with pytest.raises(quib.Error, match="^Output file is the input file: "):
        quib.open(tmp_path / "b.kd", "wb", header_from=tmp_path / "a.kd")
    assert (tmp_path / "a.kd").read_bytes() == container


def test_decompress_into_refuses_a_buffer_that_overlaps_the_stream():
    data = b"overlapping " * 4000
    stream = quib.compress(data)
    shared = bytearray(stream) + bytearray(len(data))
    whole = memoryview(shared)
    for out in (whole[:len(data)], whole[len(stream) - 1:len(stream) - 1 + len(data)], whole[1:1 + len(data)]):
        with pytest.raises(ValueError, match="overlap"):
            quib.decompress_into(shared, out)
    assert bytes(shared[:len(stream)]) == stream
    # Side by side in one buffer is fine.
    assert quib.decompress_into(whole[:len(stream)], whole[len(stream):]) == len(data)
    assert bytes(whole[len(stream):]) == data


@pytest.mark.parametrize("call, error", [
    (lambda: quib.compress(b"x", threads=True), TypeError),
    (lambda: quib.pack(b"x", threads=False), TypeError),
    (lambda: quib.Compressor(threads=True), TypeError),
    (lambda: quib.compress(b"x", threads=1.0), TypeError),
    (lambda: quib.compress(b"x", threads=-2), ValueError),
    (lambda: quib.Compressor(threads=-(10 ** 100)), ValueError),
    (lambda: quib.open(io.BytesIO(), "wb", threads=True), TypeError),
    (lambda: quib.open(io.BytesIO(), "wb", threads=-3), ValueError),
    (lambda: quib.Decompressor(True), TypeError),
    (lambda: quib.decompress(b"\0\0", True), TypeError),
    (lambda: quib.Decompressor(1 << 32), OverflowError),
    (lambda: quib.Decompressor(4).decompress(b"", -2), ValueError),
    (lambda: quib.Decompressor(4).decompress(b"", -(10 ** 30)), OverflowError),
    (lambda: quib.Decompressor(4).decompress(b"", True), TypeError),
])
def test_arguments_refused_as_cpythons_modules_refuse_them(call, error):
    with pytest.raises(error):
        call()


def test_most_threads_and_no_limit_are_taken():
    assert quib.compress(b"abc" * 99, threads=256) == quib.compress(b"abc" * 99)
    d = quib.Decompressor(6)
    assert d.decompress(quib.compress(b"abcdef"), -1) == b"abcdef"


# ---- quib.open as gzip.open is -------------------------------------------

def test_open_seeks_and_tells_as_gzip_does(tmp_path):
    data = real_text(700000)
    (tmp_path / "x.kd").write_bytes(quib.pack(data))
    with gzip.open(tmp_path / "x.gz", "wb") as g:
        g.write(data)
    steps = [(0, io.SEEK_SET, 10), (300000, io.SEEK_SET, 5), (-1000, io.SEEK_CUR, 100), (100, io.SEEK_SET, 7),
             (50, io.SEEK_CUR, 0), (690000, io.SEEK_SET, 20000), (0, io.SEEK_SET, -1)]
    with quib.open(tmp_path / "x.kd") as q, gzip.open(tmp_path / "x.gz") as g:
        assert q.seekable() and g.seekable()
        for offset, whence, size in steps:
            assert q.seek(offset, whence) == g.seek(offset, whence)
            assert q.tell() == g.tell()
            assert q.read(size) == g.read(size), (offset, whence, size)
            assert q.tell() == g.tell()
        # From the end, by the size the header declares.
        assert q.seek(-6, io.SEEK_END) == len(data) - 6
        assert q.read() == data[-6:]
        assert q.peek(1) == b""
    # A file that cannot go back still reads forward.
    with quib.open(OnlyRead(quib.pack(data))) as q:
        assert not q.seekable()
        assert q.read(3) == data[:3]


def test_open_names_modes_exclusive_creation_and_text(tmp_path):
    path = tmp_path / "t.kd"
    with quib.open(path, "xb") as f:
        assert f.name == str(path) and f.mode == "xb"  # as gzip.open names it
        f.write(b"abc\r\n" * 3)
        assert f.tell() == 15
    with pytest.raises(FileExistsError):
        quib.open(path, "x")
    assert (tmp_path / "t.kd").read_bytes() == quib.pack(b"abc\r\n" * 3)
    with quib.open(str(path)) as r:
        assert r.name == str(path) and r.mode == "rb" and isinstance(r, io.BufferedReader)
    with quib.open(path, "wt", encoding="utf-8", newline="") as t:
        t.write("première ligne\nsecond\n")
    with quib.open(path, "rt", encoding="utf-8") as t:
        assert list(t) == ["première ligne\n", "second\n"]
    with pytest.raises(ValueError):
        quib.open(path, "rb", encoding="utf-8")
    with pytest.raises(ValueError):
        quib.open(path, "ab")


OPENERS = {"gzip": (gzip.open, ".gz"), "quib": (quib.open, ".kd")}


@pytest.mark.parametrize("encoding", ["utf-16", "utf-32", "utf-8-sig", "utf-16-le", "cp1252"])
@pytest.mark.parametrize("opener", list(OPENERS))
def test_text_round_trips_in_every_encoding_as_gzips(tmp_path, opener, encoding):
    # The byte-order mark of utf-16 and utf-32 is written only where the
    # text layer knows it stands at the start: the writer must tell it.
    open_, suffix = OPENERS[opener]
    path = tmp_path / ("t" + suffix)
    text = "première ligne\nsecond €\n" * 100
    with open_(path, "wt", encoding=encoding) as t:
        t.write(text)
    with open_(path, "rt", encoding=encoding) as t:
        assert t.read() == text
    with open_(path, "rb") as b:
        assert b.read() == text.encode(encoding)


@pytest.mark.parametrize("opener", list(OPENERS))
def test_file_objects_behave_as_gzips_do(tmp_path, opener):
    open_, suffix = OPENERS[opener]
    path = tmp_path / ("f" + suffix)
    with open_(path, "wb") as w:
        assert w.fileno() >= 0 and w.seekable()
        w.write(b"ab")
        # A writer seeks forward by writing zeros, by keyword too; never back.
        assert w.seek(6) == 6 and w.seek(2, whence=io.SEEK_CUR) == 8
        w.write(b"z")
        with pytest.raises(OSError):
            w.seek(3)
    with open_(path) as r:
        assert r.fileno() >= 0
        assert r.seek(1, whence=io.SEEK_SET) == 1
        assert r.read() == b"b" + bytes(6) + b"z"
    # Every call on a closed object is a ValueError.
    closed_reader = open_(path)
    closed_reader.close()
    closed_writer = open_(tmp_path / ("g" + suffix), "wb")
    closed_writer.close()
    for f, calls in ((closed_reader, ["read", "read1", "readline", ("peek", 1), "tell", "fileno", "seekable", "readable",
                                      ("seek", 0), ("readinto", bytearray(2)), "__next__"]),
                     (closed_writer, ["tell", "fileno", "flush", "seekable", "writable", ("seek", 0),
                                      ("write", b"x")])):
        for call in calls:
            name, *args = call if isinstance(call, tuple) else (call,)
            # gzip answers these on a closed file (fileno with an
            # AttributeError); quib holds every call to the one rule.
            if opener == "gzip" and name in ("fileno", "seekable", "readable", "writable"):
                continue
            with pytest.raises(ValueError):
                getattr(f, name)(*args)
    # A cut file is an EOFError, which is what their users catch.
    whole = path.read_bytes()
    path.write_bytes(whole[:-1])
    with pytest.raises(EOFError) as cut:
        with open_(path) as r:
            r.read()
    if opener == "quib":
        assert isinstance(cut.value, quib.Error) and str(cut.value) == f"Can't read file: {path}"


def test_cut_containers_are_eof_errors_in_quibs_words():
    container = quib.pack(b"abc" * 1000)
    for call in (lambda: quib.unpack(container[:-1]), lambda: quib.unpack(container[:30]),
                 lambda: quib.read_header(container[:51])):
        with pytest.raises(quib.TruncatedError) as cut:
            call()
        assert isinstance(cut.value, EOFError) and isinstance(cut.value, quib.Error)
        assert str(cut.value) == "Can't read file"
    with pytest.raises(quib.Error) as bad:
        quib.unpack(container[:52] + bytes(len(container) - 52))
    assert not isinstance(bad.value, EOFError)


def test_python_m_quib_is_quib_pack_and_after_unpack_quib(tmp_path):
    def python_m_quib(*args):
        return subprocess.run([sys.executable, "-m", "quib", *args], cwd=tmp_path, capture_output=True, text=True)

    for args in (["-h"], ["pack", "--help"]):
        done = python_m_quib(*args)
        assert done.returncode == 0 and done.stdout.startswith("Usage: quib-pack ") and done.stderr == "", args
    done = python_m_quib("-V")
    assert (done.returncode, done.stdout, done.stderr) == (0, f"quib-pack {quib.__version__}\n", "")
    done = python_m_quib("unpack")
    assert (done.returncode, done.stderr) == (1, "Usage: quib compressed.kd [uncompressed.bin]\n")
    # quib-pack's options at the top level, as python -m gzip takes gzip's.
    (tmp_path / "a.kd").write_bytes(quib.pack(b"a" * 1000))
    (tmp_path / "b.kd").write_bytes(quib.pack(b"b" * 10))
    done = python_m_quib("-d", "-m", "-q", "a.kd", "b.kd", "missing.kd")
    assert (done.returncode, done.stdout, done.stderr) == (1, "", "Can't open file: missing.kd\n")
    assert (tmp_path / "a.kd.bin").read_bytes() == b"a" * 1000 and (tmp_path / "b.kd.bin").read_bytes() == b"b" * 10


def test_quib_pack_runs_in_process_with_its_messages_returned(tmp_path):
    (tmp_path / "tree" / "sub").mkdir(parents=True)
    (tmp_path / "tree" / "x").write_bytes(b"x" * 500)
    (tmp_path / "tree" / "sub" / "y.kd").write_bytes(quib.pack(b"y"))
    (tmp_path / "tree" / "x.kd.unfinished-7-0").write_bytes(b"left by a killed run")
    tree = tmp_path / "tree"
    # The walk alone: quib-pack's files and notes, nothing done.
    assert quib.quib_pack_inputs("-r", tree) == (
        [f"{tree}/x"], f"Skipped, already a container: {tree}/sub/y.kd\n"
                       f"Skipped, an unfinished output: {tree}/x.kd.unfinished-7-0\n", 0)
    assert quib.quib_pack_inputs("-d", "-r", tree)[0] == [f"{tree}/sub/y.kd"]
    assert quib.quib_pack_inputs("--bogus")[1:] == ("Unknown option: --bogus\n", 1)
    assert not (tree / "x.kd").exists()
    # One file, as quib-pack does it.
    assert quib.quib_pack("-q", tree / "x") == (0, "")
    assert quib.unpack((tree / "x.kd").read_bytes()) == b"x" * 500
    assert quib.quib_pack("-q", tree / "x") == (1, f"File exists: {tree}/x.kd\n")
    # Ctrl-C is Python's again once a run is over: a KeyboardInterrupt, not
    # the end of the process the run would have been.
    done = run_child(f"""
import os, signal, time, quib
assert quib.quib_pack("-q", "-f", {str(tree / "x")!r}) == (0, "")
try:
    os.kill(os.getpid(), signal.SIGINT)
    time.sleep(10)
except KeyboardInterrupt:
    print("KeyboardInterrupt")
""")
    assert done.stdout == "KeyboardInterrupt\n", done
    with pytest.raises(TypeError):
        quib.quib_pack(3)
    with pytest.raises(ValueError):
        quib.quib_pack("a\0b")


# ---- Past one machine: the Dask recipe --------------------------------------

def dask_tree(top):
    """A tree with every kind of file quib-pack -r meets: good containers,
    damaged ones, a link, an output already there, a plain file."""
    (top / "sub" / "deeper").mkdir(parents=True)
    (top / "a.kd").write_bytes(quib.pack(real_text(100000)))
    (top / "sub" / "b.kd").write_bytes(quib.pack(b"b" * 5000))
    (top / "sub" / "deeper" / "c.kd").write_bytes(quib.pack(b""))
    (top / "sub" / "invalid.kd").write_bytes(header(10, 161) + SAMPLE_STREAM)
    (top / "sub" / "short.kd").write_bytes(header(11, 14) + SAMPLE_STREAM)
    (top / "there.kd").write_bytes(quib.pack(b"new"))
    (top / "there.kd.bin").write_bytes(b"old")
    (top / "plain.txt").write_bytes(real_text(3000))
    (top / "plain.txt.kd").write_bytes(quib.pack(b"packed before"))  # packing plain.txt meets it
    os.symlink("a.kd", top / "link.kd")
    (top / "self.kd").write_bytes(quib.pack(b"its own output"))
    os.link(top / "self.kd", top / "self.kd.bin")  # an output that is its input


def tree_contents(top):
    return {str(p.relative_to(top)): (p.is_symlink(), p.read_bytes() if p.is_file() else None)
            for p in sorted(top.rglob("*"))}


@pytest.mark.parametrize("packing", [False, True], ids=["unpack", "pack"])
def test_dask_recipe_does_what_quib_pack_r_does(tmp_path, packing):
    pytest.importorskip("dask.distributed")
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("worker processes under the sanitizers' runtime")
    pack, _ = programs()
    by_program, by_dask = tmp_path / "program", tmp_path / "dask"
    for top in (by_program, by_dask):
        dask_tree(top)
    mode = [] if packing else ["-d"]
    expected = subprocess.run([pack, *mode, "-r", "program"], cwd=tmp_path, capture_output=True, text=True)
    recipe = os.path.join(ROOT, "examples", "dask_unpack.py")
    got = subprocess.run([sys.executable, recipe, *(["--pack"] if packing else []), "--workers", "3", "dask"],
                         cwd=tmp_path, capture_output=True, text=True, timeout=300)
    assert got.returncode == expected.returncode == 1, got.stderr
    # The same lines for the same files; Dask's own log lines aside.
    ours = [line for line in got.stderr.splitlines() if line.split(":")[0] in quib.MESSAGES.values()]
    assert ours == expected.stderr.replace("program", "dask").splitlines()
    assert tree_contents(by_dask) == tree_contents(by_program)
