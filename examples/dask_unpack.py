# SPDX-License-Identifier: MIT
"""Unpacks (or packs) whole trees of files on a Dask cluster: one task per
file, through the quib module, with the results, messages and status of
`quib-pack -d -r` (or `quib-pack -r`) on the same trees.

    python3 dask_unpack.py [--pack] [-f] [--scheduler ADDRESS | --workers N] TREE...

Without --scheduler it starts a cluster of N worker processes on this
machine (default: one per core); with it, the tasks go to that scheduler's
workers, which must see the trees at the same paths (a shared disk) and
have the quib module installed. Each output is written under a temporary
name beside its input and renamed into place once whole; a task that
fails removes its own, and a run that is interrupted (or whose workers
die) removes what its tasks left, so nothing half-made stays. Messages are printed in the
order of the files, one line each; the status is 1 if any file failed.
"""
import argparse
import glob
import os
import secrets
import sys

import quib

CONTAINER = ".kd"
DECODED = ".bin"
WORDS = quib.MESSAGES


def tree_files(top, packing):
    """The files of a tree as quib-pack -r takes them, in name order:
    symbolic links and anything not a regular file are left alone;
    packing skips containers, unpacking takes only them. A top that is
    not a directory is taken as it is."""
    if not os.path.isdir(top):
        return [top], []
    files, notes = [], []
    names = sorted(os.listdir(top), key=os.fsencode)
    prefix = top if top.endswith(("/", os.sep)) else top + "/"
    for name in names:
        path = prefix + name
        if os.path.islink(path):
            continue
        if os.path.isdir(path):
            inner, inner_notes = tree_files(path, packing)
            files += inner
            notes += inner_notes
        elif os.path.isfile(path):
            if packing == path.endswith(CONTAINER):
                if packing:
                    notes.append(f"{WORDS['skipped']}: {path}")
            else:
                files.append(path)
    return files, notes


def temporary_prefix(target, run):
    """Where a task of this run writes target until it is whole."""
    return f"{target}.unfinished-{run}-"


def one_file(path, packing, force, run):
    """The task: one file, as quib-pack does it. Returns the message line
    of its failure, or None."""
    target = path + (CONTAINER if packing else DECODED)
    try:
        source = open(path, "rb")
    except OSError:
        return f"{WORDS['cannot_open']}: {path}"
    # The output is never the input, whatever names lead to it (a link).
    try:
        same = os.path.samestat(os.fstat(source.fileno()), os.stat(target))
    except OSError:
        same = False
    if same or (not force and os.path.lexists(target)):
        source.close()
        return f"{WORDS['same_file' if same else 'exists']}: {target}"
    # Unique on every worker of every machine: a task that is run again
    # elsewhere while a lost one still writes never meets its file.
    temporary = temporary_prefix(target, run) + f"{os.getpid()}-{secrets.token_hex(4)}"
    try:
        with source:
            try:
                output = open(temporary, "xb")
            except OSError:
                return f"{WORDS['cannot_open']}: {target}"
            with output:
                if packing:
                    with quib.open(output, "wb") as writer:
                        while piece := source.read(1 << 20):
                            writer.write(piece)
                else:
                    with quib.open(source) as reader:
                        while piece := reader.read1(1 << 20):
                            output.write(piece)
        if force:
            os.replace(temporary, target)
        else:
            # A link, then an unlink: a file that appeared meanwhile stays.
            os.link(temporary, target)
            os.unlink(temporary)
        temporary = None
        return None
    except quib.Error as error:
        return str(error)
    except FileExistsError:
        return f"{WORDS['exists']}: {target}"
    except OSError:
        return f"{WORDS['cannot_write']}: {target}"
    finally:
        if temporary is not None and os.path.lexists(temporary):
            os.unlink(temporary)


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

    files, notes = [], []
    for top in args.trees:
        found, found_notes = tree_files(top, args.pack)
        files += found
        notes += found_notes
    for note in notes:
        print(note, file=sys.stderr)
    # The run's own mark in its temporary names: a run that is interrupted,
    # or whose workers are killed, removes what its tasks left unfinished.
    run = secrets.token_hex(6)
    cluster = None
    finished = False
    try:
        if args.scheduler is None:
            cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                   dashboard_address=None)
        with Client(args.scheduler or cluster) as client:
            # pure=False: a file may change between runs; each run does it again.
            futures = client.map(one_file, files, packing=args.pack, force=args.force, run=run, pure=False)
            messages = client.gather(futures)
        finished = True
    finally:
        if cluster is not None:
            cluster.close()
        if not finished:
            for path in files:
                for left in glob.glob(glob.escape(temporary_prefix(path + (CONTAINER if args.pack else DECODED),
                                                                   run)) + "*"):
                    os.unlink(left)
    failed = False
    for message in messages:
        if message is not None:
            print(message, file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
