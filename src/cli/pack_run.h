// SPDX-License-Identifier: MIT
// One file of a quib-pack run, whatever the mode: what every file of a
// run shares, and the step for one file in each mode. pack_file.cpp packs
// a file into its container; unpack_file.cpp decodes, tests and lists.
// Each step returns 0, or 1 once its failure is told (naming the file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "name_rules.h"
#include "output_file.h"
#include "pack_options.h"
#include "progress.h"
#include "quib/lzss.h"
#include "system_io.h"
#include "unpack_container.h"

inline constexpr char standard_stream[] = "-";

// What every file of a run shares: the options, the header to start
// from, and the encoder's memory, taken once; for a run over many files,
// its one progress line.
struct run_context {
    const pack_options* o;
    const std::uint8_t* original_header;  // null: zeros
    file_identity original;
    unsigned threads;
    const quib_runner* runner;  // the run's pool of threads; null: the library starts its own
    void* encoder_memory;
    std::size_t encoder_size;
    progress* run_line = nullptr;  // null: each file its own line
    const unpack_memory* unpack = nullptr;  // decoding's memory, kept across files; null: each its own
};

// Packs one input into its container: OUTPUT when given, standard output
// with to_stdout, or the input's name with .kd appended.
int pack_one(const run_context& run, const char* input_path, const char* given_output, bool to_stdout);

// Decodes one container, as quib does, into its output (quib's name for
// it, or the one given), or with test only checks that it decodes.
int unpack_one(const run_context& run, const char* input_path, const char* given_output, bool to_stdout, bool test);

// The running totals of a listing.
struct listing {
    std::uint64_t files = 0;
    std::uint64_t stored = 0;
    std::uint64_t decoded = 0;
};

// One line for a container (its size, the size its header declares for
// the decoded bytes, the first as a share of the second, its name), after
// the column heads when it is the first; then added to total.
int list_one(const char* input_path, listing& total);

// The last line of a listing of several files.
void print_listing_total(const listing& total);

// ---- Shared by the steps --------------------------------------------------

// The input, or standard input for "-".
std::FILE* open_input(const char* input_path);
void close_input(std::FILE* input);

// A container read from standard input when it is a terminal: told, true.
bool refused_terminal(const char* input_path);

// Where a file's output goes: standard output, the path given, or the
// input's own name with suffix appended; from alloc_zeroed.
char* output_name(const char* input_path, const char* given, bool to_stdout, const char* suffix);

// The words for a refused output.
int refuse(output_check check, const char* path);

// Finishes an output, with the words for what went wrong.
int finish(output_file& output, const char* output_path);
