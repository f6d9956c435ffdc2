// SPDX-License-Identifier: MIT
// The order of a run over many files, worked out before any file is done,
// so that the run ends as the same files one at a time would. A file that
// shares a file with an earlier one (its input or its output is the
// earlier one's input or output, by name or by file identity, links and
// hard links included) waits until every earlier file is done, and is
// then done in its turn. An output that is one of the run's inputs, as
// the inputs stand when the run starts, is refused: writing it would
// destroy an input, or one read a moment later.
#pragma once

#include <cstddef>

#include "input_walk.h"
#include "pack_options.h"

struct run_order {
    bool* waits = nullptr;     // per file: done one at a time, after the pool
    // Per file: why it is refused (words from messages.h: its output is
    // one of the run's inputs, or its path cannot be mirrored); null when
    // it is not.
    const char** refused = nullptr;
    char** outputs = nullptr;  // per file: its output's name; null where the mode writes none
};

// Works out every file's output (output_names.h), making the directories
// an output directory needs, and the order.
run_order order_run(const pack_options& o, const input_list& inputs);
void release_run_order(run_order& order, std::size_t count);
