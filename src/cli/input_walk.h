// SPDX-License-Identifier: MIT
// The inputs of a run over many files: each argument, or with -r the
// files a directory holds, in name order.
#pragma once

#include <cstddef>

#include "pack_options.h"

struct input_list {
    char** paths = nullptr;  // each from alloc_zeroed
    std::size_t count = 0;
    std::size_t room = 0;
};

// The inputs: each argument, then each name of every --filelist (one a
// line), or with -r what a directory among them holds. A
// directory named without -r is an input like any other, and fails as one.
// Symbolic links met in a walk are not followed; packing skips files
// that end in .kd (with a note unless -q), the other modes take only them;
// every mode skips what a killed run left (x.kd.unfinished-PID-N, with a
// note unless -q). False when a directory, an entry or a file list could
// not be read (said, naming it); the list then holds what could be found.
bool collect_inputs(const pack_options& o, input_list& list);
