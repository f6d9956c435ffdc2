#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The JavaScript package's WebAssembly module in Node against the native
library (the Python module's quib.decompress and quib.compress, one
thread), on the same 32 MiB of real text from this machine (manual pages),
the same stream: both in turn in each of --passes passes, pinned to one
core where taskset is; each figure the median. Speed is measured here,
never asserted.

    python3 bench/js_bench.py --package build/js/js/package [--python PYTHON] [--passes 5] [--core 7]
(PYTHON: an interpreter with the quib module installed.)
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from end_to_end import gather  # noqa: E402

NATIVE = r"""
import json, sys, time, quib
data = open(sys.argv[1], "rb").read()
runs = int(sys.argv[2])
def median(call):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return sorted(times)[len(times) // 2]
stream = quib.compress(data, threads=1)
print(json.dumps({"decompress": median(lambda: quib.decompress(stream, len(data))),
                  "compress": median(lambda: quib.compress(data, threads=1)), "stream": len(stream)}))
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--package", required=True, help="the staged JavaScript package (build/js/js/package)")
    parser.add_argument("--python", default=sys.executable)
    parser.add_argument("--passes", type=int, default=5)
    parser.add_argument("--runs", type=int, default=5, help="calls timed in each pass")
    parser.add_argument("--core", type=int, default=7)
    parser.add_argument("--size-mib", type=int, default=32)
    args = parser.parse_args()
    pin = ["taskset", "-c", str(args.core)] if shutil.which("taskset") else []
    here = os.path.dirname(os.path.abspath(__file__))
    script = os.path.join(here, "..", "js", "bench.mjs")
    with tempfile.TemporaryDirectory() as scratch:
        text = os.path.join(scratch, "text")
        with open(text, "wb") as f:
            f.write(gather(["/usr/share/man"], args.size_mib << 20, lambda p: True))
        size = os.path.getsize(text)
        results = {"wasm": [], "native": []}
        for _ in range(args.passes):
            js = subprocess.run(pin + ["node", script, args.package, text, str(args.runs)],
                                check=True, capture_output=True, text=True).stdout
            results["wasm"].append(json.loads(js))
            native = subprocess.run(pin + [args.python, "-c", NATIVE, text, str(args.runs)],
                                    check=True, capture_output=True, text=True).stdout
            results["native"].append(json.loads(native))
    assert results["wasm"][0]["stream"] == results["native"][0]["stream"], "the streams differ"
    print(f"{size >> 20} MiB of manual pages, medians of {args.passes} passes in turn, one thread")
    print(f"{'':12}{'wasm MB/s':>11}{'native MB/s':>13}{'wasm/native':>13}")
    for what in ("decompress", "compress"):
        wasm = statistics.median(r[what] for r in results["wasm"])
        native = statistics.median(r[what] for r in results["native"])
        print(f"{what:<12}{size / wasm / 1e6:>11.0f}{size / native / 1e6:>13.0f}{native / wasm:>13.2f}")


if __name__ == "__main__":
    main()
