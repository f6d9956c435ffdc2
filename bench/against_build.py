#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""This build's quib against another build's, decoding the same containers
of this machine's real files (32 MiB each of manual pages, executables and
headers), to a file of each program's own and to /dev/null: the two runs
in turn on one core, many times, so that the host's drift falls on both
alike. Prints each median and the ratio of this build's time to the
other's. Speed is measured here, never asserted.

    python3 bench/against_build.py --programs build/release/bin --baseline OTHER/bin [--runs 21] [--core 7]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from end_to_end import gather, is_executable  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--programs", required=True, help="this build's bin/")
    parser.add_argument("--baseline", required=True, help="the other build's bin/")
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--core", type=int, default=7)
    parser.add_argument("--size-mib", type=int, default=32)
    args = parser.parse_args()
    ours = os.path.abspath(os.path.join(args.programs, "quib"))
    theirs = os.path.abspath(os.path.join(args.baseline, "quib"))
    limit = args.size_mib << 20
    kinds = {
        "manual pages": lambda: gather(["/usr/share/man"], limit, lambda p: True),
        "executables": lambda: gather(["/usr/bin", "/usr/lib"], limit, is_executable),
        "headers": lambda: gather(["/usr/include"], limit, lambda p: p.endswith((".h", ".hpp"))),
    }
    print(f"{'data':<14}{'to':<11}{'baseline ms':>12}{'this ms':>9}{'ratio':>7}")
    with tempfile.TemporaryDirectory() as scratch:
        for kind, make in kinds.items():
            base = os.path.join(scratch, kind.replace(" ", "_"))
            with open(base, "wb") as f:
                f.write(make())
            subprocess.run([os.path.join(args.programs, "quib-pack"), "-f", "-q", base, base + ".kd"], check=True)
            for target in ("a file", "/dev/null"):
                times = {ours: [], theirs: []}
                for _ in range(args.runs):
                    for program, suffix in ((theirs, ".theirs"), (ours, ".ours")):
                        out = base + suffix if target == "a file" else target
                        start = time.perf_counter()
                        subprocess.run(["taskset", "-c", str(args.core), program, base + ".kd", out], check=True)
                        times[program].append(time.perf_counter() - start)
                a, b = statistics.median(times[theirs]), statistics.median(times[ours])
                print(f"{kind:<14}{target:<11}{a * 1e3:>12.1f}{b * 1e3:>9.1f}{b / a:>7.3f}")


if __name__ == "__main__":
    main()
