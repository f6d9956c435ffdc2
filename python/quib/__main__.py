# SPDX-License-Identifier: MIT
"""python -m quib: quib-pack, and quib after the word unpack, for a
machine that has the module but not the programs.

    python -m quib [-d|-t|-l] [-m] [-r] [options] INPUT [OUTPUT | INPUT...]
    python -m quib unpack INPUT.kd [OUTPUT]
    python -m quib pack ...                  (the same as without the word)

These are the programs themselves: their code is compiled into the module
and runs in this process (quib._quib.run_program), with the same files,
messages and exit statuses; nothing of theirs is written again here. The
wheel's quib and quib-pack commands run the same code.
"""
import sys

from . import _quib


def run(program, args):
    """Runs quib or quib-pack on args (argv[1:]); its exit status."""
    # What Python holds goes out before the program writes to the same streams.
    sys.stdout.flush()
    sys.stderr.flush()
    return _quib.run_program(program, list(args))


def main(argv=None):
    args = list(sys.argv[1:] if argv is None else argv)
    if args[:1] == ["unpack"]:
        return run("quib", args[1:])
    if args[:1] == ["pack"]:
        args = args[1:]
    return run("quib-pack", args)


def quib_command():
    """The wheel's quib command."""
    sys.exit(run("quib", sys.argv[1:]))


def quib_pack_command():
    """The wheel's quib-pack command."""
    sys.exit(run("quib-pack", sys.argv[1:]))


if __name__ == "__main__":
    sys.exit(main())
