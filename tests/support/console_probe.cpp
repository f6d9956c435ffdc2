// SPDX-License-Identifier: MIT
// Test helper: tells which form messages take where they go. Prints, one
// per line, "bytes" or "console" for its own stderr, for a file it
// creates (named by the argument) and for the null device; on Windows
// then the ANSI code page it runs under, so a test can tell that a locale
// took effect. Built without the programs' manifest, so that code page is
// the locale's own.
#include <cstdio>

#include "system_io.h"

#ifdef _WIN32
#include <windows.h>
constexpr const char* null_device = "NUL";
#else
constexpr const char* null_device = "/dev/null";
#endif

namespace {

const char* form(std::FILE* stream) { return stream_is_console(stream) ? "console" : "bytes"; }

}  // namespace

int main(int argc, char** argv) {
    take_arguments(&argc, &argv);
    if (argc != 2) return 2;
    std::FILE* file = open_file(argv[1], "wb");
    std::FILE* null = open_file(null_device, "wb");
    if (file == nullptr || null == nullptr) return 3;
    std::printf("%s\n%s\n%s\n", form(stderr), form(file), form(null));
#ifdef _WIN32
    std::printf("%u\n", GetACP());
#endif
    return 0;
}
