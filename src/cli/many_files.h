// SPDX-License-Identifier: MIT
// A run over many files (-m, -r): every input in the run's mode, the run
// going on past a file that fails, with one progress line for the whole
// run. Each file's messages are told in the files' order, whichever
// thread did the file.
#pragma once

#include "input_walk.h"
#include "pack_run.h"

// Runs every input of inputs (and frees their paths); the status of the
// whole run: 1 when any file failed.
int run_many(const run_context& run, input_list& inputs);
