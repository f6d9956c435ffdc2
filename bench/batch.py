#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Many files in one run: `quib-pack -m -q` against `zstd -q` on the same
files, each one process, and against `xargs -P` of one-file quib-pack
runs; and `quib-pack -d -m -q` against `zstd -d -q` (with --python, and
`python -m quib -d -m -q` against quib-pack's). The files are pieces
of this machine's manual pages (real text), small ones and large ones.
Each command runs several times, interleaved, on fresh copies of the
files; the table gives the median wall time and the ratio to zstd's.
Speed is measured here, never asserted.

    python3 bench/batch.py --programs build/release/bin [--runs 5] [--small 1000x60000] [--large 20x8388608] [--python PY]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from end_to_end import gather  # noqa: E402


def timed(command, cwd):
    start = time.perf_counter()
    done = subprocess.run(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"failed: {' '.join(command)}: {done.stderr.decode(errors='replace')}")
    return wall


def write_files(folder, text, count, size):
    os.makedirs(folder)
    names = []
    for k in range(count):
        name = f"f{k:05d}"
        at = (k * size) % max(1, len(text) - size)
        with open(os.path.join(folder, name), "wb") as f:
            f.write(text[at:at + size])
        names.append(name)
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--programs", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--small", default="1000x60000", help="COUNTxBYTES")
    parser.add_argument("--large", default="20x8388608", help="COUNTxBYTES")
    parser.add_argument("--python", help="an interpreter with the quib module: python -m quib -d -m -q "
                        "beside quib-pack -d -m -q")
    args = parser.parse_args()
    pack = os.path.abspath(os.path.join(args.programs, "quib-pack"))
    zstd = shutil.which("zstd")
    if zstd is None:
        sys.exit("needs zstd")
    sets = {}
    for label, shape in (("small", args.small), ("large", args.large)):
        count, size = (int(x) for x in shape.split("x"))
        sets[label] = (count, size)
    largest = max(count * size for count, size in sets.values())
    limit = min(largest, 256 << 20)
    text = gather(["/usr/share/man"], limit, lambda p: p.endswith(".gz"))
    if len(text) < min(limit, 1 << 20):
        sys.exit("not enough manual pages here")
    cores = os.cpu_count() or 1
    print(f"{'files':<16} {'command':<28} {'median s':>9} {'/ zstd':>7}")
    with tempfile.TemporaryDirectory() as scratch:
        for label, (count, size) in sets.items():
            source = os.path.join(scratch, label)
            names = write_files(source, text, count, size)
            work = os.path.join(scratch, "work")
            commands = {
                "quib-pack -m -q": ([pack, "-m", "-q"] + names, ".kd"),
                "zstd -q": ([zstd, "-q"] + names, ".zst"),
                f"xargs -P{cores} quib-pack": (["sh", "-c", f"printf '%s\\n' f* | xargs -n1 -P{cores} {pack} -q"],
                                               ".kd"),
            }
            walls = {name: [] for name in commands}
            unpack_walls = {"quib-pack -d -m -q": [], "zstd -d -q": []}
            if args.python:
                unpack_walls["python -m quib -d -m -q"] = []
            for _ in range(args.runs):
                for name, (command, suffix) in commands.items():
                    shutil.rmtree(work, ignore_errors=True)
                    shutil.copytree(source, work)
                    walls[name].append(timed(command, work))
                    if name == "quib-pack -m -q":
                        packed = [n + ".kd" for n in names]
                        for n in names:
                            os.remove(os.path.join(work, n))
                        unpack_walls["quib-pack -d -m -q"].append(timed([pack, "-d", "-m", "-q"] + packed, work))
                        if args.python:
                            unpack_walls["python -m quib -d -m -q"].append(
                                timed([args.python, "-m", "quib", "-d", "-m", "-q", "-f"] + packed, work))
                    elif name == "zstd -q":
                        for n in names:
                            os.remove(os.path.join(work, n))
                        unpack_walls["zstd -d -q"].append(
                            timed([zstd, "-d", "-q"] + [n + ".zst" for n in names], work))
            walls.update(unpack_walls)
            medians = {name: statistics.median(w) for name, w in walls.items()}
            what = f"{count} x {size // 1024} KiB"
            for name, median in medians.items():
                base = medians["zstd -d -q" if name.startswith(("quib-pack -d", "zstd -d", "python")) else "zstd -q"]
                print(f"{what:<16} {name:<28} {median:9.3f} {median / base:7.2f}")
            if args.python:
                ratio = medians["python -m quib -d -m -q"] / medians["quib-pack -d -m -q"]
                print(f"{what:<16} python -m quib / quib-pack -d: {ratio:.2f}")


if __name__ == "__main__":
    main()
