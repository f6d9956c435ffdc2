#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Each of quib-pack's levels, its speed and its size, on real files of
this machine (manual pages, executables, text) and on generated tiles,
against lz4 -1, lz4 -9 and zstd -3 in the same run. Every program runs on
one thread, pinned to one core where taskset is, from a file in memory to
/dev/null, all of them in turn in each of --runs passes, so that a slow
moment of the machine falls on every program alike; the figure is the
median of the passes. Then -1 against lz4 -1 to a file in memory, and -1
on --threads threads against itself on one. Speed is measured here, never
asserted.

    python3 bench/levels.py --programs build/release/bin [--size 33554432] [--runs 5] [--threads 8]
"""
import argparse
import gzip
import os
import random
import shutil
import statistics
import subprocess
import tempfile
import time


def gather(paths, size):
    """The files' bytes in name order, concatenated, up to size."""
    parts, total = [], 0
    for path in paths:
        try:
            if path.endswith(".gz"):
                with gzip.open(path, "rb") as f:
                    data = f.read()
            else:
                with open(path, "rb") as f:
                    data = f.read()
        except OSError:
            continue
        parts.append(data)
        total += len(data)
        if total >= size:
            break
    return b"".join(parts)[:size]


def walk(top, keep):
    for root, dirs, names in os.walk(top):
        dirs.sort()
        for name in sorted(names):
            path = os.path.join(root, name)
            if os.path.isfile(path) and not os.path.islink(path) and keep(path):
                yield path


def is_elf(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


def tiles(size):
    """Graphics-like: 32-byte tiles from a small set, some repeated often."""
    rng = random.Random(7)
    base = [bytes(rng.getrandbits(8) & 0x77 for _ in range(32)) for _ in range(64)]
    out = bytearray()
    while len(out) < size:
        out += base[min(rng.randrange(64), rng.randrange(64))]
    return bytes(out[:size])


def corpus(size):
    text_kinds = (".txt", ".md", ".rst", ".c", ".h", ".py")
    return {
        "man": gather(walk("/usr/share/man", lambda p: p.endswith(".gz")), size),
        "exec": gather(walk("/usr/bin", is_elf), size),
        "text": gather(walk("/usr/share/doc", lambda p: p.endswith(text_kinds) or "copyright" in p), size)
        or gather(walk("/usr/include", lambda p: p.endswith(".h")), size),
        "tiles": tiles(size),
    }


def one_time(command, source, pin, sink=os.devnull):
    with open(source, "rb") as stdin, open(sink, "wb") as stdout:
        start = time.perf_counter()
        subprocess.run(pin + command, stdin=stdin, stdout=stdout, check=True)
        return time.perf_counter() - start


def median_times(commands, source, runs, pin, sink=os.devnull):
    """Each command's median time over runs passes, the commands in turn,
    each writing to sink (a file made afresh each time, unless /dev/null)."""
    times = {name: [] for name in commands}
    for _ in range(runs):
        for name, command in commands.items():
            times[name].append(one_time(command, source, pin, sink))
            if sink != os.devnull:
                os.remove(sink)
    return {name: statistics.median(t) for name, t in times.items()}


def output_size(command, source):
    with open(source, "rb") as stdin:
        return len(subprocess.run(command, stdin=stdin, stdout=subprocess.PIPE, check=True).stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--programs", required=True)
    parser.add_argument("--size", type=int, default=32 * 1024 * 1024)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--threads", type=int, default=8)
    args = parser.parse_args()
    pack = os.path.abspath(os.path.join(args.programs, "quib-pack"))
    pin = ["taskset", "-c", "2"] if shutil.which("taskset") else []
    tools = {f"quib -{level}": [pack, f"-{level}", "-T", "1", "-q", "-c", "-"] for level in range(1, 10)}
    for name, command in (("lz4 -1", ["lz4", "-1", "-q", "-c"]), ("lz4 -9", ["lz4", "-9", "-q", "-c"]),
                          ("zstd -3", ["zstd", "-3", "-q", "-c", "-T1"])):
        if shutil.which(command[0]):
            tools[name] = command
    scratch = tempfile.mkdtemp(dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        rows = {}
        for kind, data in corpus(args.size).items():
            if not data:
                continue
            source = os.path.join(scratch, kind)
            with open(source, "wb") as f:
                f.write(data)
            for tool, seconds in median_times(tools, source, args.runs, pin).items():
                rows[kind, tool] = (len(data) / seconds / 1e6, output_size(tools[tool], source), len(data))
        kinds = sorted({k for k, _ in rows}, key=list(corpus(0)).index)
        print(f"{'':10}" + "".join(f"{kind:>22}" for kind in kinds))
        print(f"{'':10}" + "".join(f"{'MB/s':>10}{'size %':>12}" for _ in kinds))
        for tool in tools:
            cells = []
            for kind in kinds:
                speed, size, total = rows[kind, tool]
                cells.append(f"{speed:10.1f}{100 * size / total:11.2f}%")
            print(f"{tool:10}" + "".join(cells))
        print()
        for kind in kinds:
            if ("lz4 -1" in tools):
                fast, lz4 = rows[kind, "quib -1"], rows[kind, "lz4 -1"]
                best = rows[kind, "quib -9"]
                print(f"{kind}: quib -1 at {fast[0] / lz4[0]:.2f} x lz4 -1's speed, "
                      f"its size {fast[1] / best[1]:.3f} x quib -9's")
        # To a file rather than /dev/null: a container's header holds the
        # stream's size, so quib-pack holds the stream for an output that
        # cannot seek and writes a file as it goes.
        if "lz4 -1" in tools:
            for kind in kinds:
                source = os.path.join(scratch, kind)
                both = median_times({"quib -1": tools["quib -1"], "lz4 -1": tools["lz4 -1"]}, source, args.runs,
                                    pin, os.path.join(scratch, "out"))
                print(f"{kind}: quib -1 at {both['lz4 -1'] / both['quib -1']:.2f} x lz4 -1's speed to a file in memory")
        # -1 on many threads against one (not pinned: it needs the cores).
        for kind in kinds:
            source = os.path.join(scratch, kind)
            both = median_times({"one": [pack, "-1", "-T", "1", "-q", "-c", "-"],
                                 "many": [pack, "-1", "-T", str(args.threads), "-q", "-c", "-"]},
                                source, args.runs, [])
            one, many = both["one"], both["many"]
            print(f"{kind}: quib -1 on {args.threads} threads x{one / many:.2f} its speed on one")
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
