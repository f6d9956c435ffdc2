#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""quib on threads, in one run. First quib.compress(threads=N) on 16 MiB of
text: its speed-up over one thread at N = 2, 4 and 8. Then decoding on
threads against the same work in processes: 8 threads of one interpreter
decoding outputs of a given size again and again, beside 8 separate
interpreters doing the same; the speed-up of each over one worker, and
the threads' share of the processes' speed-up.
quib.decompress (a new bytes object each time) and quib.decompress_into (a
buffer kept and reused). Real text: this machine's manual pages.

Only the decoding loops are timed: each process makes its stream first,
then waits for the word to start, so start-up and the corpus's reading
count for neither side. The four timings of a round are taken one after
the other, and the figures printed are the medians over --rounds rounds
(the share's lowest and highest beside it), as a shared machine's speed
drifts between rounds.

    python3 bench/python_threads_bench.py [--workers 8] [--mib 800] [--rounds 5]
"""
import argparse
import statistics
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


def in_threads(n, stream, size, reps, mode):
    """Seconds for n threads, started together, to each do the loop."""
    start = threading.Barrier(n + 1)

    def worker():
        start.wait()
        work(stream, size, reps, mode)

    threads = [threading.Thread(target=worker) for _ in range(n)]
    for t in threads:
        t.start()
    start.wait()
    began = time.perf_counter()
    for t in threads:
        t.join()
    return time.perf_counter() - began


def in_processes(n, args, size, mode):
    """Seconds from the first process starting its loop to the last one
    ending it (the monotonic clock is the machine's, shared by all)."""
    child = [sys.executable, __file__, "--mib", str(args.mib), "--child", str(size), mode]
    procs = [subprocess.Popen(child, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True) for _ in range(n)]
    for p in procs:
        assert p.stdout.readline().strip() == "ready"
    for p in procs:
        p.stdin.write("go\n")
        p.stdin.flush()
    spans = [tuple(map(float, p.communicate()[0].split())) for p in procs]
    return max(end for _, end in spans) - min(begin for begin, _ in spans)


def child(args):
    size, mode = int(args.child[0]), args.child[1]
    stream = quib.compress(manual_pages(size))
    print("ready", flush=True)
    sys.stdin.readline()
    began = time.perf_counter()
    work(stream, size, (args.mib << 20) // size, mode)
    print(began, time.perf_counter())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--workers", type=int, default=8)
    parser.add_argument("--mib", type=int, default=800, help="output decoded by each worker")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--child", nargs=2, metavar=("SIZE", "MODE"), help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(args)
        return
    text = manual_pages(16 << 20)
    one = None
    for threads in (1, 2, 4, 8):
        seconds = statistics.median(timed(lambda: quib.compress(text, threads=threads)) for _ in range(args.rounds))
        one = one or seconds
        print(f"compress threads={threads}  {len(text) / seconds / 1e6:6.1f} MB/s  x{one / seconds:.2f}")
    n = args.workers
    for mode in ("decompress", "decompress_into"):
        for size in (1 << 20, 128 << 10):
            stream = quib.compress(manual_pages(size))
            reps = (args.mib << 20) // size
            rounds = []
            for _ in range(args.rounds):
                one, threads = in_threads(1, stream, size, reps, mode), in_threads(n, stream, size, reps, mode)
                alone, processes = in_processes(1, args, size, mode), in_processes(n, args, size, mode)
                t, p = n * one / threads, n * alone / processes
                rounds.append((t, p, t / p))
            t, p, share = (statistics.median(r[i] for r in rounds) for i in range(3))
            low, high = min(r[2] for r in rounds), max(r[2] for r in rounds)
            print(f"{mode:16} {size >> 10:5} KiB  {n} threads x{t:.2f}  {n} processes x{p:.2f}  "
                  f"share {share:.2f} ({low:.2f}-{high:.2f})")


if __name__ == "__main__":
    main()
