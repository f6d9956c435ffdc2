// SPDX-License-Identifier: MIT
#include "pack_run.h"

#include <cstring>

#include "cli_common.h"
#include "messages.h"

// The name is compared whole, so a file really called "-" has to be given as "./-".
std::FILE* open_input(const char* input_path) {
    return std::strcmp(input_path, standard_stream) == 0 ? binary_stdin() : open_file(input_path, "rb");
}

bool refused_terminal(const char* input_path) {
    // What a person would type is never a container, and a decoder waiting
    // for it would look like a hang.
    if (std::strcmp(input_path, standard_stream) != 0 || !stream_is_terminal(stdin)) return false;
    fail(message::stdin_is_terminal, nullptr);
    return true;
}

// Standard input was not opened for this one file, so it stays open. fclose must not get null, so
// callers deal with a failed open first.
void close_input(std::FILE* input) {
    if (input != stdin) std::fclose(input);
}

// to_stdout wins over given. Even the fixed "-" goes through path_with_suffix, so the caller frees
// the result the same way in each case. Input "a.txt" with suffix ".kd" and nothing given becomes
// "a.txt.kd".
char* output_name(const char* input_path, const char* given, bool to_stdout, const char* suffix) {
    if (to_stdout) return path_with_suffix(standard_stream, "");
    return given != nullptr ? path_with_suffix(given, "") : path_with_suffix(input_path, suffix);
}

int refuse(output_check check, const char* path) {
    switch (check) {
        case output_check::same_as_input:
            return fail(message::same_file, path);
        case output_check::exists:
            return fail(message::exists, path);
        case output_check::cannot_open:
        case output_check::ok:
            break;
    }
    return fail(message::cannot_open, path);
}

// pack_named removes an input under --rm only on status 0, so a failure told here keeps the input.
int finish(output_file& output, const char* output_path) {
    const output_check finished = finish_output_file(&output);
    if (finished == output_check::exists) return fail(message::exists, output_path);
    if (finished != output_check::ok) return fail(message::cannot_write, output_path);
    return 0;
}
