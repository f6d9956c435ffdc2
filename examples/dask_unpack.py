# SPDX-License-Identifier: MIT
"""Unpacks (or packs) whole trees of files on a Dask cluster: one task per
file, each run by quib-pack's own code in the worker (quib.quib_pack),
with the results, messages and status of `quib-pack -d -r` (or
`quib-pack -r`) on the same trees.

    python3 dask_unpack.py [--pack] [-f] [--scheduler ADDRESS | --workers N] TREE...

Without --scheduler it starts a cluster of N worker processes on this
machine (default: one per core); with it, the tasks go to that scheduler's
workers, which must see the trees at the same paths (a shared disk) and
have the quib module installed. The files are those quib-pack's walk
takes (quib.quib_pack_inputs), and each is done as quib-pack does one
file: its output complete or absent, an interrupted task leaving nothing
behind (a worker killed outright may leave a temporary file, which quib
refuses and quib-pack -r skips). Unlike one quib-pack run, each output is
checked against its own input only. Messages are printed in the order of
the files, one line each; the status is 1 if any file failed.
"""
import argparse
import os
import sys

import quib


def one_file(path, options):
    """The task: one file, by quib-pack. Its message lines, or ""."""
    return quib.quib_pack(*options, "--", path)[1]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("trees", nargs="+", metavar="TREE")
    parser.add_argument("--pack", action="store_true", help="pack files, as quib-pack -r (default: unpack)")
    parser.add_argument("-f", "--force", action="store_true", help="replace existing outputs")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", help="address of a running scheduler (tcp://host:8786)")
    where.add_argument("--workers", type=int, default=os.cpu_count(), help="local worker processes")
    args = parser.parse_args(argv)

    from dask.distributed import Client, LocalCluster

    mode = [] if args.pack else ["-d"]
    files, notes, status = quib.quib_pack_inputs(*mode, "-r", "--", *args.trees)
    sys.stderr.write(notes)
    options = ["-q", *mode, *(["-f"] if args.force else [])]
    cluster = None
    try:
        if args.scheduler is None:
            cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                   dashboard_address=None)
        with Client(args.scheduler or cluster) as client:
            # pure=False: a file may change between runs; each run does it again.
            futures = client.map(one_file, files, options=options, pure=False)
            messages = client.gather(futures)
    finally:
        if cluster is not None:
            cluster.close()
    for message in messages:
        sys.stderr.write(message)
    return 1 if status or any(messages) else 0


if __name__ == "__main__":
    sys.exit(main())
