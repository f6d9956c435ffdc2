// Names are bytes here: they go to the system exactly as given.
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "system_io.h"

void take_arguments(int*, char***) {}

std::FILE* open_file(const char* path, const char* mode) { return std::fopen(path, mode); }

bool same_file(const char* a, const char* b) {
    std::error_code error;
    const bool same = std::filesystem::equivalent(a, b, error);
    return !error && same;
}

std::int64_t regular_file_size(std::FILE* file) {
    struct stat facts;
    if (fstat(fileno(file), &facts) != 0 || !S_ISREG(facts.st_mode)) return -1;
    return static_cast<std::int64_t>(facts.st_size);
}

bool stream_is_console(std::FILE*) { return false; }

void print_error(const char* text) { std::fputs(text, stderr); }
