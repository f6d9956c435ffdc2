// SPDX-License-Identifier: MIT
// Where each file of a run over many writes its output: beside its input
// (the input's name with the mode's suffix), or in the run's output
// directory, under the input's last name (--output-dir-flat) or under its
// whole path, the tree's shape kept (--output-dir-mirror).
#pragma once

#include "pack_options.h"

// The output's name for input_path, from alloc_zeroed. Null, with
// *problem set to words from messages.h, for a path that cannot be
// mirrored: one with a .. part would put its output outside the directory.
char* output_path_for(const pack_options& o, const char* input_path, const char* suffix, const char** problem);

// Makes the directories an output in the run's output directory needs,
// the output directory itself included. A directory that cannot be made
// shows when the output cannot be opened.
void make_output_directories(const pack_options& o, const char* output_path);
