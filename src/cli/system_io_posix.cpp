// Names are bytes here: they go to the system exactly as given.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <filesystem>
#include <system_error>

#include "system_io.h"

void take_arguments(int*, char***) { std::signal(SIGPIPE, SIG_IGN); }

std::FILE* open_file(const char* path, const char* mode) { return std::fopen(path, mode); }

std::FILE* create_file(const char* path, bool replace, bool* exists) {
    *exists = false;
    if (replace) return std::fopen(path, "wb");
    const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
        // Only a file's contents can be replaced: a device or a FIFO that
        // is there already is written to as it is.
        struct stat facts;
        if (errno != EEXIST || stat(path, &facts) != 0) return nullptr;
        if (!S_ISREG(facts.st_mode)) return std::fopen(path, "wb");
        *exists = true;
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) close(fd);
    return file;
}

std::FILE* binary_stdin() { return stdin; }
std::FILE* binary_stdout() { return stdout; }

void discard_output(std::FILE* file) {
    // Emptied after the close: a close may still write what a failed
    // write left in the stream's buffer.
    const int kept = regular_file_size(file) >= 0 ? dup(fileno(file)) : -1;
    std::fclose(file);
    if (kept < 0) return;
    if (ftruncate(kept, 0) != 0) {
        // Nothing more to be done; the failure is reported either way.
    }
    close(kept);
}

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

bool stream_is_terminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

void print_error(const char* text) { std::fputs(text, stderr); }
