#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""quib.open against the same reads of a plain file holding the decoded
bytes, in the same run, on this machine's manual pages (32 MiB): read()
of everything, read(64 KiB) and readinto(1 MiB) in a loop, and the lines.
gzip.open of the same bytes is beside them as a familiar yardstick. Prints
MB/s of decoded bytes for each, and quib.open's time as a multiple of the
plain file's. Then the codec's own speed in the same process, the
yardstick for the stream: quib.unpack of the whole container read at once,
against quib.open's read() of it. Best of --runs.

    python3 bench/python_open_bench.py [--runs 5] [--size-mib 32]
"""
import argparse
import gzip
import io
import os
import tempfile
import time

import quib
from python_bench import manual_pages  # the same corpus, from its own script


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--size-mib", type=int, default=32)
    args = parser.parse_args()
    data = manual_pages(args.size_mib << 20)
    folder = tempfile.mkdtemp()
    paths = {name: os.path.join(folder, name) for name in ("plain", "quib", "gzip")}
    with open(paths["plain"], "wb") as f:
        f.write(data)
    with quib.open(paths["quib"], "wb") as f:
        f.write(data)
    with gzip.open(paths["gzip"], "wb") as f:
        f.write(data)
    openers = {"plain": io.open, "quib": quib.open, "gzip": gzip.open}
    buffer = bytearray(1 << 20)
    ways = {
        "read()": lambda f: f.read(),
        "read(64 KiB)": lambda f: all(iter(lambda: f.read(65536), b"")),
        "readinto(1 MiB)": lambda f: all(iter(lambda: f.readinto(buffer), 0)),
        "lines": lambda f: sum(1 for _ in f),
    }
    print(f"{len(data) >> 20} MiB of manual pages")
    print(f"{'':<16}{'plain MB/s':>11}{'quib MB/s':>11}{'gzip MB/s':>11}{'quib / plain time':>19}")
    for name, way in ways.items():
        best = {}
        for _ in range(args.runs):  # interleaved, so all see the same machine
            for kind, opener in openers.items():
                start = time.perf_counter()
                with opener(paths[kind], "rb") as f:
                    way(f)
                best[kind] = min(best.get(kind, float("inf")), time.perf_counter() - start)
        speed = {kind: len(data) / seconds / 1e6 for kind, seconds in best.items()}
        print(f"{name:<16}{speed['plain']:>11.0f}{speed['quib']:>11.0f}{speed['gzip']:>11.0f}"
              f"{best['quib'] / best['plain']:>19.2f}")
    unpack_best = open_best = float("inf")
    for _ in range(args.runs):
        start = time.perf_counter()
        with open(paths["quib"], "rb") as f:
            quib.unpack(f.read())
        unpack_best = min(unpack_best, time.perf_counter() - start)
        start = time.perf_counter()
        with quib.open(paths["quib"]) as f:
            f.read()
        open_best = min(open_best, time.perf_counter() - start)
    print(f"quib.open(p).read() {len(data) / open_best / 1e6:.0f} MB/s, quib.unpack(whole file) "
          f"{len(data) / unpack_best / 1e6:.0f} MB/s: {unpack_best / open_best:.2f} of its speed")
    for path in paths.values():
        os.remove(path)
    os.rmdir(folder)


if __name__ == "__main__":
    main()
