// SPDX-License-Identifier: MIT
// Decoding, testing and listing one container. Decoding is quib's run
// (unpack_container.cpp): the same checks in the same order, the same
// output; here every message names its file, as one file of many.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "cli_common.h"
#include "messages.h"
#include "pack_run.h"
#include "quib/lzss.h"
#include "unpack_container.h"

namespace {

// Decodes (or with test checks) one container into output_path.
int unpack_named(const run_context& run, const char* input_path, const char* output_path, bool to_stdout,
                 bool test) {
    const pack_options& o = *run.o;
    if (refused_terminal(input_path)) return 1;
    std::FILE* input = open_input(input_path);
    if (input == nullptr) return fail(message::cannot_open, input_path);
    output_file output;
    output.input = facts_of_stream(input);
    // Removing the input also asks for durable output: once the input is gone, the decoded file is
    // the only copy left.
    output.durable = o.sync || o.remove_inputs;
    // A test skips all of this: its output_path is null, so no output is checked, opened, finished
    // or abandoned, and the input is never removed.
    if (!test) {
        // Taken from the stream already open, and before open_output, so that the checks can
        // compare the output with the very file being read.
        const file_identity input_identity = identity_of_stream(input);
        const output_check check = to_stdout ? check_stdout(&output, input_identity)
                                             : check_output(&output, output_path, o.force, input_identity, {});
        if (check != output_check::ok) {
            close_input(input);
            return refuse(check, output_path);
        }
        if (!open_output(&output)) {
            close_input(input);
            return fail(message::cannot_open, output_path);
        }
    }
    std::uint64_t decoded = 0;
    const unpack_result result = unpack_container(input, test ? nullptr : output.file, &decoded, run.unpack);
    close_input(input);
    // Before any message, and for a failed write as well as a bad stream; the input is left in
    // place on each of these paths.
    if (result != unpack_result::ok && !test) abandon_output(&output);
    switch (result) {
        case unpack_result::ok:
            break;
        case unpack_result::cannot_read:
            return fail(message::cannot_read, input_path);
        case unpack_result::invalid:
            return fail(message::invalid, input_path);
        case unpack_result::write_failed:
            // Not reached by a test, whose null output is never written, so output_path is not
            // null here.
            return fail(message::cannot_write, output_path);
    }
    if (!test) {
        const int status = finish(output, output_path);
        if (status != 0) return status;
        // Only after finish has returned 0: any earlier failure has returned by now and kept the
        // input.
        if (o.remove_inputs && !remove_path(input_path)) return fail(message::cannot_remove, input_path);
    }
    return 0;
}

}  // namespace

int unpack_one(const run_context& run, const char* input_path, const char* given_output, bool to_stdout, bool test) {
    // Owned here and null for a test. It is freed only after unpack_named returns, since the
    // messages there still print it.
    char* output_path = test ? nullptr : output_name(input_path, given_output, to_stdout, decoded_suffix);
    const int status = unpack_named(run, input_path, output_path, to_stdout, test);
    std::free(output_path);
    return status;
}

namespace {

void print_listing_line(std::uint64_t stored, std::uint64_t decoded, const char* name) {
    char ratio[16] = "-";
    // An empty content keeps the "-", which avoids a division by zero; otherwise 50 stored for 200
    // decoded gives "25.0%".
    if (decoded != 0) {
        std::snprintf(ratio, sizeof ratio, "%.1f%%", 100.0 * static_cast<double>(stored) / static_cast<double>(decoded));
    }
    std::printf("%12" PRIu64 " %14" PRIu64 " %7s  %s\n", stored, decoded, ratio, name);
}

}  // namespace

int list_one(const char* input_path, listing& total) {
    if (refused_terminal(input_path)) return 1;
    std::FILE* input = open_input(input_path);
    if (input == nullptr) return fail(message::cannot_open, input_path);
    std::uint8_t header_bytes[QUIB_HEADER_SIZE];
    const bool read = std::fread(header_bytes, QUIB_HEADER_SIZE, 1, input) == 1;
    // Negative when the input has no size to tell, as with a pipe; the header check then gets -1
    // for the stream's length.
    const std::int64_t size = regular_file_size(input);
    close_input(input);
    if (!read) return fail(message::cannot_read, input_path);
    const quib_header header = quib_read_header(header_bytes);
    // The header's own checks, as quib makes them before decoding: a file
    // that is no container, or a cut one, is not listed as one. (Only
    // -t decodes the stream.)
    const quib_header_check check = quib_check_header(header, size < 0 ? -1 : size - std::int64_t{QUIB_HEADER_SIZE});
    if (check != quib_header_ok) return fail(message::for_header(check), input_path);
    // Without a file size, the header's own count stands in: header plus compressed stream, taken
    // on its word as the stream is not read.
    const std::uint64_t stored = size >= 0 ? static_cast<std::uint64_t>(size)
                                           : std::uint64_t{QUIB_HEADER_SIZE} + header.compressed_size;
    // Files that failed have returned above without being counted, so the heading comes just
    // before the first line that is really listed.
    if (total.files == 0) std::printf("%12s %14s %7s  %s\n", "compressed", "uncompressed", "ratio", "name");
    print_listing_line(stored, header.uncompressed_size, input_path);
    ++total.files;
    total.stored += stored;
    total.decoded += header.uncompressed_size;
    return 0;
}

// The ratio comes from the sums, not from an average of ratios: 10 of 100 and 900 of 1000 give 910
// of 1100, "82.7%".
void print_listing_total(const listing& total) { print_listing_line(total.stored, total.decoded, "(total)"); }
