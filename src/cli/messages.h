// SPDX-License-Identifier: MIT
// Every line quib and quib-pack say, each written once. The Python module
// compiles the programs in, and its errors say these very words. A message is the words alone; where a file
// is named, ": path" follows them on the same line (fail() does it).
#pragma once

#include "quib/lzss.h"

namespace message {

// Between the words and the file they name.
inline constexpr char path_separator[] = ": ";

// In a directory walk this is told of an entry that was listed but can no longer be looked at; the
// walk goes on past it and reports failure at its end.
inline constexpr char cannot_open[] = "Can't open file";
// Covers a directory that cannot be listed and a file list that cannot be opened or read, since
// read_file_list returns null for both. The functions below also choose it for input that ends too
// soon.
inline constexpr char cannot_read[] = "Can't read file";
inline constexpr char cannot_write[] = "Can't write file";
inline constexpr char cannot_remove[] = "Can't remove file";
// The fallback of all three functions at the end of this namespace: whatever result they do not
// single out is told with these words.
inline constexpr char invalid[] = "Invalid compressed data!";
// The container's header holds each length in four bytes, so a size above 4294967295 has no way to
// be written there.
inline constexpr char too_large[] = "File too large for the container";
inline constexpr char exists[] = "File exists";
inline constexpr char same_file[] = "Output file is the input file";
// A note, not a failure: the walk prints it through fail() but drops the status 1 that fail()
// returns. Only packing says it; the other modes pass over files without the suffix silently.
inline constexpr char skipped[] = "Skipped, already a container";
// Also a note whose status is dropped, but told in every mode, because the walk tests for a
// leftover before it looks at the suffix.
inline constexpr char skipped_temporary[] = "Skipped, an unfinished output";
inline constexpr char unknown_option[] = "Unknown option";
inline constexpr char bad_thread_count[] = "Thread count must be a number (0: every core)";
// An output's default name is its input's name with a suffix appended, and standard input has no
// name to start from.
inline constexpr char stdin_needs_output[] = "Standard input needs an OUTPUT or -c";
inline constexpr char stdin_is_terminal[] = "Standard input is a terminal, not a container";
inline constexpr char stdout_is_terminal[] = "Standard output is a terminal: -f writes the container to it";
// A mirrored output goes under DIR by its input's whole path, so a .. could climb out again: with
// DIR out, ../a would give out/../a.kd, which lies beside out.
inline constexpr char cannot_mirror[] = "Can't mirror a path with .. in it";

// The usage lines, and quib-pack's -h.
inline constexpr char unpack_usage[] = "Usage: quib compressed.kd [uncompressed.bin]\n";
// Ends in its own newline, unlike the messages above, to which fail() adds the path and the line's
// end. An option added here needs its entry in pack_help too.
inline constexpr char pack_usage[] =
    "Usage: quib-pack [-d|-t|-l] [-1..-9] [-m] [-r] [-f] [-c] [-k] [--rm] [--sync] [-q] [-T N] [--header-from ORIGINAL.kd] "
    "[--output-dir-flat DIR | --output-dir-mirror DIR] [--filelist FILE] [--] INPUT [OUTPUT | INPUT...]\n";
inline constexpr char pack_help[] =
    "Compresses INPUT into a container that quib reads: OUTPUT, or INPUT with .kd\n"
    "appended. The stream is the smallest the format allows (at -9, the default).\n"
    "INPUT - is standard input; OUTPUT - is standard output.\n"
    "\n"
    "  -d, --decompress           decode containers, as quib does (INPUT with .bin\n"
    "                             appended, or OUTPUT)\n"
    "  -t, --test                 decode every INPUT, write nothing, report each\n"
    "                             one that fails: this proves the container's\n"
    "                             structure and sizes, not its bytes (the format\n"
    "                             holds no checksum: a changed literal decodes)\n"
    "  -l, --list                 list every INPUT: its size, its decoded size and\n"
    "                             their ratio, after the header's checks\n"
    "  -1 .. -9                   how hard to look for matches: -1 (--fast) the\n"
    "                             fastest, -9 (--best, the default) the smallest\n"
    "                             stream; on real files -1 packs 8-9 times as\n"
    "                             fast as -9 into 4-10% more, -8 3-4 times as\n"
    "                             fast into 0.1% more (the manual page has each\n"
    "                             level); every level's stream is the same on\n"
    "                             any number of threads\n"
    "  -m, --multiple             every argument is an INPUT, each written beside\n"
    "                             itself\n"
    "  -r, --recursive            walk directories (as -m); packing skips files\n"
    "                             ending in .kd, and symbolic links found in them\n"
    "                             are left alone\n"
    "  -f, --force                replace an existing output file\n"
    "  -c, --stdout               write the container to standard output\n"
    "  -k, --keep                 keep every input (always so)\n"
    "  --rm                       remove each input once its output is complete\n"
    "                             and on the disk\n"
    "  --sync                     put every output on the disk before going on,\n"
    "                             so that a power cut leaves it whole or absent\n"
    "  -q, --quiet                no progress line, even on a terminal, and no\n"
    "                             notes\n"
    "  -T N, --threads N          find matches on N threads (0, the default: every\n"
    "                             core this process may use; a small file takes\n"
    "                             fewer); the output is the same for every N\n"
    "  --output-dir-flat DIR      write every output in DIR (made if need be),\n"
    "                             under its input's last name (as -m)\n"
    "  --output-dir-mirror DIR    write every output in DIR under its input's\n"
    "                             whole path: with -r, the tree's shape (as -m)\n"
    "  --filelist FILE            more INPUTs, one name a line (as -m)\n"
    "  --header-from ORIGINAL.kd  copy the header bytes that hold no size from an\n"
    "                             existing container\n"
    "  -h, --help                 show this and exit\n"
    "  -V, --version              show the version and exit\n"
    "  --                         what follows is INPUT [OUTPUT], even if it starts\n"
    "                             with -\n";

// What quib says of a header that fails its checks, and of a decoding or
// an encoding that ends in a status other than success: the library's
// results, in the programs' words.
constexpr const char* for_header(quib_header_check check) {
    // Any other value, a successful check included, comes out as invalid, so ask only once the
    // check has failed.
    return check == quib_header_stream_missing ? cannot_read : invalid;
}
// Not interchangeable with for_container: quib_truncated gives invalid here and cannot_read there,
// while quib_input_too_long gives too_large here and invalid there.
constexpr const char* for_status(quib_status status) {
    return status == quib_input_too_long ? too_large : invalid;
}
// A container decoder's failure (quib_unpack, quib_unpacker_run).
constexpr const char* for_container(quib_status status) {
    return status == quib_truncated ? cannot_read : invalid;
}

}  // namespace message
