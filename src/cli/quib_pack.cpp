// SPDX-License-Identifier: MIT
// quib-pack: compresses files into the container quib reads, with the
// smallest token stream the format allows; with -d it decodes them as quib
// does, with -t it checks them, with -l it lists them. One file, or many
// (-m, -r: each beside itself, the run going on past a file that fails).
// Silent on success; every failure is one line on stderr, and the status
// is 1 when any file failed.
//
// quib_pack_main is the steps of the manual page: the command line, the
// header to copy, the encoder's memory and threads, then one file
// (pack_run.h) or many (many_files.h).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "alloc_zeroed.h"
#include "cli_common.h"
#include "input_walk.h"
#include "many_files.h"
#include "messages.h"
#include "pack_options.h"
#include "pack_run.h"
#include "programs.h"
#include "quib/lzss.h"
#include "system_io.h"

namespace {

// The arguments that are an option's value, not a file: never patterns.
bool takes_a_value(const char* option) {
    for (const char* named : {"-T", "--threads", "--header-from", "--output-dir-flat", "--output-dir-mirror",
                              "--filelist"}) {
        if (std::strcmp(option, named) == 0) return true;
    }
    return false;
}

// One file (pack_run.h) or many (many_files.h), as the arguments say.
int run_inputs(const run_context& run, const pack_options& o) {
    if (!o.multiple) {
        // INPUT [OUTPUT], as quib-pack has always taken them.
        const char* given = o.path_count == 2 ? o.paths[1] : nullptr;
        const bool to_stdout = o.to_stdout || (given != nullptr && std::strcmp(given, standard_stream) == 0);
        if (o.mode == pack_mode::decompress) return unpack_one(run, o.paths[0], given, to_stdout, false);
        return pack_one(run, o.paths[0], given, to_stdout);
    }
    input_list inputs;
    const int walked = collect_inputs(o, inputs) ? 0 : 1;
    const int status = run_many(run, inputs) | walked;
    std::free(inputs.paths);
    return status;
}

// The run of a command line understood.
int run_with_options(const pack_options& o);

// The run: what quib_pack_main does before it gives back the interrupts.
int run_quib_pack(int argc, char** argv) {
    expand_wildcards(&argc, &argv, 1, takes_a_value);
    pack_options o;
    const bool understood = parse_pack_arguments(argc, argv, &o);
    const int status = understood && o.unknown == nullptr && !o.help && !o.version ? run_with_options(o) : -1;
    if (status >= 0) {
        release_pack_options(&o);
        return status;
    }
    int answer = 1;
    if (o.unknown != nullptr) {
        fail(message::unknown_option, o.unknown);
        std::fputs(message::pack_usage, stderr);
    } else if (!understood) {
        if (o.problem != nullptr) {
            fail(o.problem, o.problem_text);
        } else {
            std::fputs(message::pack_usage, stderr);
        }
    } else if (o.help) {
        std::fputs(message::pack_usage, stdout);
        std::fputs(message::pack_help, stdout);
        answer = std::fflush(stdout) == 0 ? 0 : 1;
    } else {
        std::printf("quib-pack %s\n", quib_version_string());
        answer = std::fflush(stdout) == 0 ? 0 : 1;
    }
    release_pack_options(&o);
    return answer;
}

int run_with_options(const pack_options& o) {

    run_context run{&o, nullptr, {}, 0, nullptr, nullptr, 0, nullptr};
    std::uint8_t* header = nullptr;
    if (o.header_from != nullptr) {
        std::FILE* file = open_file(o.header_from, "rb");
        if (file == nullptr) return fail(message::cannot_open, o.header_from);
        header = static_cast<std::uint8_t*>(alloc_zeroed(QUIB_HEADER_SIZE));
        if (std::fread(header, QUIB_HEADER_SIZE, 1, file) != 1) {
            std::fclose(file);
            std::free(header);
            return fail(message::cannot_read, o.header_from);
        }
        run.original = identity_of_stream(file);
        run.original_header = header;
        std::fclose(file);
    }
    if (o.mode == pack_mode::pack) {
        // One input whose size is known: no more threads than it keeps
        // busy, as starting the rest would take longer than they save.
        const std::int64_t size = o.multiple ? -1
                                  : std::strcmp(o.paths[0], standard_stream) == 0 ? regular_file_size(stdin)
                                                                                   : regular_path_size(o.paths[0]);
        run.threads = size >= 0 ? quib_thread_count_for_input(o.threads, o.level, static_cast<std::uint64_t>(size))
                                : quib_thread_count(o.threads);
        run.encoder_size = quib_encoder_size(run.threads);
        run.encoder_memory = alloc_zeroed(run.encoder_size);
    }
    // Threads kept for the whole run: started for each round of an encode,
    // they would wait for their cores at every round's start.
    quib_pool* pool = nullptr;
    void* pool_memory = nullptr;
    quib_runner pool_runner{};
    if (o.mode == pack_mode::pack && run.threads > 1) {
        const std::size_t size = quib_pool_size(run.threads);
        pool_memory = alloc_zeroed(size);
        quib_pool_init(pool_memory, size, run.threads, &pool);
        pool_runner = quib_pool_runner(pool);
        run.runner = &pool_runner;
    }

    const int status = run_inputs(run, o);
    if (pool != nullptr) quib_pool_end(pool);
    std::free(pool_memory);
    std::free(run.encoder_memory);
    std::free(header);
    return std::fflush(stdout) == 0 ? status : 1;
}

}  // namespace

int quib_pack_main(int argc, char** argv) {
    const int status = run_quib_pack(argc, argv);
    give_back_interrupts();
    return status;
}

int quib_pack_inputs(int argc, char** argv, void (*take)(void* context, const char* path), void* context) {
    pack_options o;
    if (!parse_pack_arguments(argc, argv, &o) || o.unknown != nullptr || o.help || o.version) {
        if (o.unknown != nullptr) fail(message::unknown_option, o.unknown);
        if (o.problem != nullptr && o.unknown == nullptr) {
            fail(o.problem, o.problem_text);
        } else {
            std::fputs(message::pack_usage, stderr);
        }
        release_pack_options(&o);
        return 1;
    }
    input_list inputs;
    const int walked = o.multiple ? (collect_inputs(o, inputs) ? 0 : 1) : 0;
    if (!o.multiple) take(context, o.paths[0]);
    for (std::size_t k = 0; k < inputs.count; ++k) {
        take(context, inputs.paths[k]);
        std::free(inputs.paths[k]);
    }
    std::free(inputs.paths);
    release_pack_options(&o);
    return walked;
}
