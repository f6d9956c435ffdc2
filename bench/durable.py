#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What making outputs durable costs: `quib-pack -m -q` on 1,000 small
real files (this machine's C headers), plain, with --sync (every output
and its name on the disk before the run goes on) and with --rm (the same,
then each input removed), and zstd -q -m with its --rm beside them. Each
command runs on a fresh copy of the files, in turn, several times; the
table gives the median wall time and the ratio to the plain run's.
Speed is measured here, never asserted.

    python3 bench/durable.py --programs build/release/bin [--runs 5] [--files 1000]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time


def headers(count):
    found = []
    for root, _, names in sorted(os.walk("/usr/include")):
        for name in sorted(names):
            path = os.path.join(root, name)
            if name.endswith(".h") and os.path.isfile(path) and os.path.getsize(path) < 64 * 1024:
                found.append(path)
                if len(found) == count:
                    return found
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--programs", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--files", type=int, default=1000)
    args = parser.parse_args()
    pack = os.path.abspath(os.path.join(args.programs, "quib-pack"))
    scratch = tempfile.mkdtemp()
    try:
        source = os.path.join(scratch, "source")
        os.mkdir(source)
        files = headers(args.files)
        for k, path in enumerate(files):
            shutil.copyfile(path, os.path.join(source, f"{k:05}.h"))
        total = sum(os.path.getsize(p) for p in files)
        commands = {"plain": [pack, "-q", "-m"], "--sync": [pack, "-q", "-m", "--sync"],
                    "--rm": [pack, "-q", "-m", "--rm"]}
        if shutil.which("zstd"):
            commands["zstd --rm"] = ["zstd", "-q", "--rm"]
        times = {name: [] for name in commands}
        for _ in range(args.runs):
            for name, command in commands.items():
                work = os.path.join(scratch, "work")
                shutil.copytree(source, work)
                os.sync()
                names = sorted(os.listdir(work))
                start = time.perf_counter()
                subprocess.run(command + names, cwd=work, check=True)
                times[name].append(time.perf_counter() - start)
                shutil.rmtree(work)
        print(f"{len(files)} files, {total} bytes; medians of {args.runs}")
        plain = statistics.median(times["plain"])
        for name, runs in times.items():
            median = statistics.median(runs)
            print(f"{name:<10} {median * 1000:8.1f} ms  x{median / plain:5.2f}")
    finally:
        shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
