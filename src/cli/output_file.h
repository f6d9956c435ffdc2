// SPDX-License-Identifier: MIT
// A program's output file, complete or absent: a regular file is written
// under a temporary name beside it and renamed into place only once it is
// whole, so that a failure, an interrupt or a replaced file that was
// precious never leaves a part of one. A device or a FIFO is written as it
// is, and standard output where it stands.
#pragma once

#include <cstdint>
#include <cstdio>

#include "system_io.h"

struct output_file {
    std::FILE* file = nullptr;
    const char* path = nullptr;    // as the user named it, for messages
    const char* target = nullptr;  // where the finished file is put
    char* temp_path = nullptr;     // the file being written, until renamed
    bool replace = false;          // an existing file at target may go
    bool direct = false;           // written in place: a device, a FIFO, stdout
    // On the disk before it counts as finished: its bytes, and the name
    // that puts it in place (--sync, and --rm, which then removes the
    // only other copy).
    bool durable = false;
    // The input's permissions (for a new file) and time (for any regular
    // output), given to the output before it is put in place.
    file_facts input;
    // Whether the output can go back to patch what it wrote first, and
    // where this run's bytes start (standard output may stand past bytes
    // that are not ours).
    bool seekable = false;
    std::int64_t start = 0;
};

enum class output_check {
    ok,
    same_as_input,  // "Output file is the input file: %s"
    exists,         // "File exists: %s"
    cannot_open,    // "Can't open file: %s"
};

// Looks at path before anything is read or written: an output that is
// one of the inputs (by file identity, whatever names they came through)
// is refused, and an existing regular file is kept unless replace.
output_check check_output(output_file* out, const char* path, bool replace, const file_identity& input,
                          const file_identity& other_input);

// Standard output as the output, refused when it is the input's file. A
// regular file is written from where the descriptor stands; one opened
// for appending cannot seek back.
output_check check_stdout(output_file* out, const file_identity& input);

// Creates the file check_output allowed (or takes standard output);
// false when it cannot be made.
bool open_output(output_file* out);

// Flushes and closes the output and puts it in place (a durable one made
// so first, and its directory after the rename). On failure nothing is
// left: the temporary file is removed, an in-place file cut back to
// where this run began; a durable file whose rename could not be made
// durable stays in place, but the failure is told. ok, exists (a file appeared at the target since
// the check) or cannot_open for a write that failed.
output_check finish_output_file(output_file* out);

// After a failure: closes the output and leaves nothing of this run.
void abandon_output(output_file* out);
