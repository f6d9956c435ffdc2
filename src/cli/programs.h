// SPDX-License-Identifier: MIT
// The two programs as functions: what each main runs once it has taken
// its arguments from the system (take_arguments), and what the Python
// module runs in its own process for python -m quib and its quib and
// quib-pack commands, so that every door runs this one implementation.
// argv[0] is the program's name and is not looked at; the others are
// narrow strings, WTF-8 on Windows (utf16.h). Each returns the program's
// exit status, with stdout flushed; what it says goes to stderr, or to
// the calling thread's message capture (cli_common.h) while one is set.
// A failed allocation ends the process, as it ends the program.
#pragma once

int quib_main(int argc, char** argv);
int quib_pack_main(int argc, char** argv);

// The inputs quib-pack takes from argv, its -r walk included, each handed
// to take in the run's order, and nothing done with them: for a caller
// that spreads one run's files over many machines. What the walk says
// (its notes, a directory it cannot read) is said as quib-pack says it.
// Its status: 0, or 1 when the walk failed somewhere or quib-pack refuses
// the arguments (with its usage line or words, as it would).
int quib_pack_inputs(int argc, char** argv, void (*take)(void* context, const char* path), void* context);
