// SPDX-License-Identifier: MIT
// quib: turns one compressed container file (a 52-byte header, then an
// LZSS token stream) into the file of its decoded bytes. Silent on
// success; every failure is one line on stderr and status 1.
//
// It streams: the token stream is read in pieces, decoded by the
// resumable decoder and written as it comes, so memory stays the same
// whatever the file's size. The failures keep the order they would have
// if the whole stream were read first, decoded next and written last: a
// stream that cannot be read whole is reported as such even when its
// decoding fails too, and an invalid stream even when writing failed
// before it was found out. Every failure leaves the output empty.
#include <cstdio>
#include <cstdlib>

#include "cli_common.h"
#include "messages.h"
#include "name_rules.h"
#include "quib/lzss.h"
#include "system_io.h"
#include "programs.h"
#include "unpack_container.h"

namespace {

// Decodes the open input into output_path; 0, or 1 once the failure is told.
int unpack_into(std::FILE* input, const char* input_path, const char* output_path) {
    // Opening the output truncates it, which must never destroy the input,
    // whatever name the output has for it.
    if (same_identity(identity_of_stream(input), identity_of_path(output_path))) {
        return fail(message::same_file, output_path);
    }
    // The output exists, empty, from here on, whatever happens later.
    std::FILE* output = open_file(output_path, "wb");
    if (output == nullptr) return fail(message::cannot_open, output_path);

    std::uint64_t decoded = 0;
    switch (unpack_container(input, output, &decoded)) {
        case unpack_result::ok:
            if (!write_and_close(output, nullptr, 0)) return fail(message::cannot_write, output_path);
            return 0;
        case unpack_result::cannot_read:
            discard_output(output);
            return fail(message::cannot_read, input_path);
        case unpack_result::invalid:
            discard_output(output);
            return fail(message::invalid, nullptr);
        case unpack_result::write_failed:
            break;
    }
    discard_output(output);
    return fail(message::cannot_write, output_path);
}

}  // namespace

int quib_main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fputs(message::unpack_usage, stderr);
        return 1;
    }
    const char* input_path = argv[1];
    std::FILE* input = open_file(input_path, "rb");
    if (input == nullptr) return fail(message::cannot_open, input_path);
    char* output_path = path_with_suffix(argc == 3 ? argv[2] : input_path, argc == 3 ? "" : decoded_suffix);
    const int status = unpack_into(input, input_path, output_path);
    std::free(output_path);
    std::fclose(input);
    return status;
}
