// SPDX-License-Identifier: MIT
// quib-pack's command line, taken apart.
#pragma once

enum class pack_mode { pack, decompress, test, list };

struct pack_options {
    pack_mode mode = pack_mode::pack;
    const char* header_from = nullptr;
    const char** paths = nullptr;  // every argument that is not an option
    int path_count = 0;
    const char** file_lists = nullptr;  // --filelist FILE: more inputs, one a line
    int file_list_count = 0;
    // --output-dir-flat DIR: each output in DIR, under its input's last
    // name; --output-dir-mirror DIR: under its input's whole path. Null:
    // beside its input.
    const char* output_dir = nullptr;
    bool mirror = false;
    int level = 0;  // -1 to -9 (--fast, --best); 0: the default, the best
    unsigned threads = 0;  // 0: every usable core
    bool threads_given = false;
    bool force = false;
    bool to_stdout = false;
    bool quiet = false;
    bool multiple = false;   // every path an input (-m, and -r, -t, -l)
    bool recursive = false;  // directories walked
    bool remove_inputs = false;
    bool sync = false;  // every output on the disk before the run goes on (always so with --rm)
    bool help = false;
    bool version = false;
    const char* unknown = nullptr;  // the first option not known
    // A command line wrong in a way worth naming: words from messages.h,
    // then problem_text when it is set.
    const char* problem = nullptr;
    const char* problem_text = nullptr;
};

// Parses argv. False for a command line the usage line answers, or one
// whose problem is set. help, version and unknown are taken as they come.
bool parse_pack_arguments(int argc, char** argv, pack_options* o);

// Frees what parse_pack_arguments took.
void release_pack_options(pack_options* o);
