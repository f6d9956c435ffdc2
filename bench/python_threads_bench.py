#!/usr/bin/env python3
"""Decoding on threads against the same work in processes: 8 threads of one
interpreter decoding outputs of a given size again and again, beside 8
separate interpreters doing the same, in the same run; the speed-up of
each over one worker, and the threads' share of the processes' speed-up.
quib.decompress (a new bytes object each time) and quib.decompress_into (a
buffer kept and reused). Real text: this machine's manual pages.

    python3 bench/python_threads_bench.py [--workers 8] [--mib 800]
"""
import argparse
import subprocess
import sys
import threading
import time

import quib
from python_bench import manual_pages  # the same corpus, from its own script


def work(stream, size, reps, mode):
    if mode == "decompress_into":
        buffer = bytearray(size)
        for _ in range(reps):
            quib.decompress_into(stream, buffer)
    else:
        for _ in range(reps):
            quib.decompress(stream, size)


def timed(f):
    start = time.perf_counter()
    f()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workers", type=int, default=8)
    parser.add_argument("--mib", type=int, default=800, help="output decoded by each worker")
    parser.add_argument("--child", nargs=2, metavar=("SIZE", "MODE"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        size = int(args.child[0])
        stream = quib.compress(manual_pages(size))
        work(stream, size, (args.mib << 20) // size, args.child[1])
        return
    n = args.workers
    for mode in ("decompress", "decompress_into"):
        for size in (1 << 20, 128 << 10):
            stream = quib.compress(manual_pages(size))
            reps = (args.mib << 20) // size
            one = timed(lambda: work(stream, size, reps, mode))
            threads = [threading.Thread(target=work, args=(stream, size, reps, mode)) for _ in range(n)]
            in_threads = timed(lambda: ([t.start() for t in threads], [t.join() for t in threads]))
            child = [sys.executable, __file__, "--mib", str(args.mib), "--child", str(size), mode]
            # One process alone, start-up included, is the yardstick's unit.
            alone = timed(lambda: subprocess.run(child, check=True))
            in_processes = timed(lambda: [p.wait() for p in [subprocess.Popen(child) for _ in range(n)]])
            t, p = n * one / in_threads, n * alone / in_processes
            print(f"{mode:16} {size >> 10:5} KiB  {n} threads x{t:.2f}  {n} processes x{p:.2f}  share {t / p:.2f}")


if __name__ == "__main__":
    main()
