#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Whole-process benchmark: quib against `lz4 -d` and `zstd -d`, and
quib-pack against `lz4 -9`, on the same real files of this machine.

Each command runs several times, interleaved; the table gives the median
wall time and the largest peak resident set (from wait4) of each, and the
ratios of quib's figures to the others'. Speed is measured here, never
asserted.

    python3 bench/end_to_end.py --programs build/release/bin [--runs 9] [--size-mib 48]
                                [--threads 1,2,4,8] [--baseline OTHER/quib-pack]

quib-pack runs with --threads 1 against `lz4 -9` (one core each), then with
every thread count given, for its scaling, beside the speed-up of as many
separate one-thread processes, each on its share of the file. With
--baseline, another build's quib-pack runs interleaved with this one at
the fewest and the most threads, and the quib beside it with this quib,
and the last tables give the ratios of their times.
"""
import argparse
import gzip
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def gather(paths, limit, accept):
    """Concatenates files found under paths, in name order, up to limit bytes."""
    out = bytearray()
    for root in paths:
        for folder, dirs, files in os.walk(root):
            dirs.sort()
            for name in sorted(files):
                full = os.path.join(folder, name)
                if os.path.islink(full) or not os.path.isfile(full) or not accept(full):
                    continue
                try:
                    if full.endswith(".gz"):
                        with gzip.open(full, "rb") as f:
                            out += f.read()
                    else:
                        with open(full, "rb") as f:
                            out += f.read()
                except OSError:
                    continue
                if len(out) >= limit:
                    return bytes(out[:limit])
    return bytes(out)


def is_executable(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def run(command, peak_file):
    """Wall seconds and peak resident set in KiB of one run of command. The
    peak comes from /usr/bin/time, a small process: a child forked from
    this one would count the corpus this one holds."""
    start = time.perf_counter()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak_file] + command,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"failed: {' '.join(command)}: {done.stderr.decode(errors='replace')}")
    with open(peak_file) as f:
        return wall, int(f.read().split()[-1])


def measure(commands, runs, peak_file):
    """commands: name -> argv. Runs them interleaved; name -> (median s, peak KiB)."""
    walls = {name: [] for name in commands}
    peaks = {name: 0 for name in commands}
    for _ in range(runs):
        for name, command in commands.items():
            wall, peak = run(command, peak_file)
            walls[name].append(wall)
            peaks[name] = max(peaks[name], peak)
    return {name: (statistics.median(walls[name]), peaks[name]) for name in commands}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--programs", required=True, help="folder holding quib and quib-pack")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--size-mib", type=int, default=48, help="size of each real kind")
    parser.add_argument("--threads", default="1,2,4,8", help="thread counts for quib-pack's scaling")
    parser.add_argument("--baseline", help="another build's quib-pack, run beside this one at the fewest "
                        "and the most threads")
    args = parser.parse_args()
    for tool in ("lz4", "zstd"):
        if shutil.which(tool) is None:
            sys.exit(f"needs {tool} (Debian: lz4, zstd)")
    quib = os.path.join(args.programs, "quib")
    quib_pack = os.path.join(args.programs, "quib-pack")
    limit = args.size_mib << 20
    kinds = {
        "manual pages": gather(["/usr/share/man"], limit, lambda p: True),
        "executables": gather(["/usr/bin", "/usr/lib"], limit, is_executable),
        "headers": gather(["/usr/include"], limit, lambda p: p.endswith((".h", ".hpp"))),
    }
    with tempfile.TemporaryDirectory() as scratch:
        rows = []
        threads_rows = []
        peak_file = os.path.join(scratch, "peak")
        for kind in list(kinds):
            data = kinds.pop(kind)
            base = os.path.join(scratch, kind.replace(" ", "_"))
            with open(base, "wb") as f:
                f.write(data)
            size = len(data)
            del data
            subprocess.run([quib_pack, "-f", base, base + ".kd"], check=True)
            subprocess.run(["lz4", "-q", "-9", "-f", base, base + ".lz4"], check=True)
            subprocess.run(["zstd", "-q", "-f", base, "-o", base + ".zst"], check=True)
            out = base + ".out"
            for target in (out, "/dev/null"):
                commands = {
                    "quib": [quib, base + ".kd", target],
                    "lz4": ["lz4", "-q", "-d", "-f", base + ".lz4", target],
                    "zstd": ["zstd", "-q", "-d", "-f", base + ".zst", "-o", target],
                }
                if args.baseline:
                    # A file of its own: each replaces the one it wrote last,
                    # never a file another program left (whose pages cost
                    # the replacing differently).
                    commands["baseline quib"] = [os.path.join(os.path.dirname(args.baseline), "quib"), base + ".kd",
                                                 base + ".base.out" if target == out else target]
                decode = measure(commands, args.runs, peak_file)
                rows.append((kind, "decode to " + ("a file" if target == out else "/dev/null"), size, decode))
            encode = measure({
                "quib": [quib_pack, "-f", "--threads", "1", base, base + ".kd2"],
                "lz4": ["lz4", "-q", "-9", "-f", base, base + ".lz42"],
            }, max(1, args.runs // 3), peak_file)
            rows.append((kind, "pack (lz4 -9)", size, encode))
            counts = [int(n) for n in args.threads.split(",") if n]
            # The yardstick for the largest count N: N separate one-thread
            # processes at once, each on an Nth of the file, which is as
            # far as this machine lets N cores go.
            most = max(counts)
            slices = []
            for k in range(most):
                with open(base, "rb") as f:
                    f.seek(size * k // most)
                    piece = f.read(size * (k + 1) // most - size * k // most)
                with open(base + ".slice%d" % k, "wb") as f:
                    f.write(piece)
                piece_path = shlex.quote(f"{base}.slice{k}")
                slices.append(f"{shlex.quote(quib_pack)} -f --threads 1 {piece_path} {piece_path}.kd &")
            commands = {n: [quib_pack, "-f", "--threads", str(n), base, base + ".kd%d" % n] for n in counts}
            commands["procs"] = ["sh", "-c", " ".join(slices) + " wait"]
            if args.baseline:
                for n in sorted({min(counts), most}):
                    commands[f"baseline {n}"] = [args.baseline, "-f", "--threads", str(n), base, base + ".base"]
            scaling = measure(commands, max(1, args.runs // 3), peak_file)
            for n in counts:
                with open(base + ".kd%d" % n, "rb") as a, open(base + ".kd2", "rb") as b:
                    if a.read() != b.read():
                        sys.exit(f"quib-pack --threads {n} wrote other bytes than --threads 1")
            threads_rows.append((kind, size, scaling))

    print(f"{'data':<14}{'what':<22}{'MiB':>5}{'quib ms':>9}{'lz4 ms':>8}{'zstd ms':>9}"
          f"{'x lz4':>7}{'x zstd':>8}{'quib MiB':>10}{'lz4 MiB':>9}{'zstd MiB':>10}")
    for kind, what, size, m in rows:
        q, l = m["quib"], m["lz4"]
        z = m.get("zstd")
        print(f"{kind:<14}{what:<22}{size >> 20:>5}{q[0] * 1e3:>9.1f}{l[0] * 1e3:>8.1f}"
              f"{(f'{z[0] * 1e3:.1f}' if z else '-'):>9}{q[0] / l[0]:>7.2f}"
              f"{(f'{q[0] / z[0]:.2f}' if z else '-'):>8}{q[1] / 1024:>10.1f}{l[1] / 1024:>9.1f}"
              f"{(f'{z[1] / 1024:.1f}' if z else '-'):>10}")


    if threads_rows:
        counts = [n for n in threads_rows[0][2] if isinstance(n, int)]
        most = max(counts)
        print(f"\n{'quib-pack':<14}{'MiB':>5}" + "".join(f"{f'{n} thr ms':>11}" for n in counts) +
              "".join(f"{f'x{n}':>7}" for n in counts[1:]) + f"{f'{most} procs':>9}" +
              "".join(f"{f'{n} MiB':>8}" for n in counts))
        for kind, size, m in threads_rows:
            one = m[counts[0]][0]
            print(f"{kind:<14}{size >> 20:>5}" + "".join(f"{m[n][0] * 1e3:>11.1f}" for n in counts) +
                  "".join(f"{one / m[n][0]:>7.2f}" for n in counts[1:]) + f"{one / m['procs'][0]:>9.2f}" +
                  "".join(f"{m[n][1] / 1024:>8.1f}" for n in counts))
        if args.baseline:
            print(f"\n{'quib':<14}{'what':<22}{'ms':>8}{'base ms':>9}{'ratio':>7}")
            for kind, what, size, m in rows:
                if "baseline quib" in m:
                    print(f"{kind:<14}{what:<22}{m['quib'][0] * 1e3:>8.1f}{m['baseline quib'][0] * 1e3:>9.1f}"
                          f"{m['quib'][0] / m['baseline quib'][0]:>7.2f}")
            ends = sorted({min(counts), most})
            print(f"\n{'baseline':<14}{'MiB':>5}" +
                  "".join(f"{f'{n} thr ms':>11}{'base ms':>9}{'ratio':>7}" for n in ends))
            for kind, size, m in threads_rows:
                print(f"{kind:<14}{size >> 20:>5}" +
                      "".join(f"{m[n][0] * 1e3:>11.1f}{m[f'baseline {n}'][0] * 1e3:>9.1f}"
                              f"{m[n][0] / m[f'baseline {n}'][0]:>7.2f}" for n in ends))


if __name__ == "__main__":
    main()
