#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""quib.decompress and quib.compress against the C library itself, on the
same 16 MiB of this machine's manual pages, in the same run: the C library
is called through ctypes (one call per run, so its overhead is nothing
beside 16 MiB of coding), doing the same job as the module: a fresh output
buffer from malloc each time, as a C program returning its result would
take. quib.Decompressor is fed the stream in 64 KiB pieces, beside the
library's resumable decoder fed the same pieces into one output buffer,
and against quib.decompress in the same rounds. Compressing is measured
on one thread and on --threads threads.
Prints both speeds and the module's overhead.

    python3 bench/python_bench.py --library build/release/src/lzss/libquib.so [--runs 9] [--size-mib 16] [--threads 8]
"""
import argparse
import ctypes
import glob
import gzip
import statistics
import time

import quib


def manual_pages(limit):
    out = bytearray()
    for path in sorted(glob.glob("/usr/share/man/man*/*.gz")):
        with gzip.open(path) as f:
            out += f.read()
        if len(out) >= limit:
            break
    return bytes(out[:limit])


def median_seconds(work, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--library", required=True, help="path of libquib.so")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--size-mib", type=int, default=16)
    parser.add_argument("--threads", type=int, default=8, help="threads for the threaded compress row")
    args = parser.parse_args()

    lib = ctypes.CDLL(args.library)
    lib.quib_decode.restype = ctypes.c_uint32
    lib.quib_decode.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32]
    lib.quib_encode.restype = ctypes.c_int
    lib.quib_encode.argtypes = [ctypes.c_char_p, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint64, ctypes.c_uint,
                                ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_uint64)]
    lib.quib_encode_bound.restype = ctypes.c_uint64
    lib.quib_encode_bound.argtypes = [ctypes.c_uint32]
    lib.quib_encode_work_size.restype = ctypes.c_size_t
    lib.quib_encode_work_size.argtypes = [ctypes.c_uint32, ctypes.c_uint]

    lib.quib_decoder_size.restype = ctypes.c_size_t
    lib.quib_decoder_init.restype = ctypes.c_void_p
    lib.quib_decoder_init.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
    lib.quib_decoder_run.restype = ctypes.c_int
    lib.quib_decoder_run.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]

    class in_buffer(ctypes.Structure):
        _fields_ = [("src", ctypes.c_void_p), ("size", ctypes.c_size_t), ("pos", ctypes.c_size_t)]

    class out_buffer(ctypes.Structure):
        _fields_ = [("dst", ctypes.c_void_p), ("size", ctypes.c_size_t), ("pos", ctypes.c_size_t)]

    libc = ctypes.CDLL(None)
    libc.malloc.restype = ctypes.c_void_p
    libc.malloc.argtypes = [ctypes.c_size_t]
    libc.free.argtypes = [ctypes.c_void_p]

    def library_decode():
        out = libc.malloc(size)
        lib.quib_decode(stream, out, len(stream), size)
        libc.free(out)

    piece = 64 << 10

    def library_pieces():
        # The resumable decoder fed the stream in pieces, its output into
        # one buffer, as a C caller would use it.
        memory = libc.malloc(lib.quib_decoder_size())
        decoder = lib.quib_decoder_init(memory, size)
        out = libc.malloc(size)
        room = out_buffer(out, size, 0)
        base = ctypes.cast(ctypes.c_char_p(stream), ctypes.c_void_p).value
        for at in range(0, len(stream), piece):
            given = in_buffer(base + at, min(piece, len(stream) - at), 0)
            lib.quib_decoder_run(decoder, ctypes.byref(given), ctypes.byref(room))
        assert room.pos == size
        libc.free(out)
        libc.free(memory)

    def module_pieces():
        d = quib.Decompressor(size)
        view = memoryview(stream)
        out = [d.decompress(view[at:at + piece]) for at in range(0, len(stream), piece)]
        assert d.eof

    def library_encode_on(threads):
        bound = lib.quib_encode_bound(size)
        out = libc.malloc(bound)
        work_size = lib.quib_encode_work_size(size, threads)
        work = libc.malloc(work_size)
        length = ctypes.c_uint64()
        assert lib.quib_encode(data, out, size, bound, threads, None, work, work_size, ctypes.byref(length)) == 0
        libc.free(work)
        libc.free(out)

    def library_encode():
        library_encode_on(1)

    def library_encode_threads():
        library_encode_on(args.threads)

    data = manual_pages(args.size_mib << 20)
    size = len(data)
    stream = quib.compress(data)
    check = ctypes.create_string_buffer(size)
    assert lib.quib_decode(stream, check, len(stream), size) == size and check.raw == data

    rows = []
    # Interleaved, so both see the same machine.
    for name, module_call, library_call, runs in (
        ("decompress", lambda: quib.decompress(stream, size), library_decode, args.runs),
        ("Decompressor", module_pieces, library_pieces, args.runs),
        ("compress", lambda: quib.compress(data), library_encode, max(1, args.runs // 3)),
        (f"compress {args.threads}t", lambda: quib.compress(data, threads=args.threads), library_encode_threads,
         args.runs),
    ):
        module_times, library_times = [], []
        for _ in range(runs):
            module_times.append(median_seconds(module_call, 1))
            library_times.append(median_seconds(library_call, 1))
        m, l = statistics.median(module_times), statistics.median(library_times)
        rows.append((name, size / m / 1e6, size / l / 1e6, m / l - 1))

    # The rows above are timed one after another, and this host's speed
    # drifts between them: the streaming share is timed in the same rounds.
    shares = []
    for _ in range(args.runs):
        whole = median_seconds(lambda: quib.decompress(stream, size), 1)
        shares.append(whole / median_seconds(module_pieces, 1))

    print(f"{size >> 20} MiB of manual pages, stream {len(stream) * 100 / size:.1f}% of it")
    print(f"{'':<12}{'module MB/s':>12}{'library MB/s':>14}{'overhead':>10}")
    for name, module_speed, library_speed, overhead in rows:
        print(f"{name:<12}{module_speed:>12.0f}{library_speed:>14.0f}{overhead * 100:>9.1f}%")
    print(f"Decompressor / decompress, in the same rounds: {statistics.median(shares):.2f} "
          f"({min(shares):.2f}-{max(shares):.2f})")


if __name__ == "__main__":
    main()
