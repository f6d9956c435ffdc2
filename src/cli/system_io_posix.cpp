// SPDX-License-Identifier: MIT
// Names are bytes here: they go to the system exactly as given.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>


#include "alloc_zeroed.h"
#include "cli_common.h"
#include "quib/lzss.h"
#include "system_io.h"

void take_arguments(int*, char***) { std::signal(SIGPIPE, SIG_IGN); }

void expand_wildcards(int*, char***, int, bool (*)(const char*)) {}

std::FILE* open_file(const char* path, const char* mode) { return std::fopen(path, mode); }

std::FILE* binary_stdin() { return stdin; }
std::FILE* binary_stdout() { return stdout; }

void discard_output(std::FILE* file, std::int64_t keep) {
    // Cut back after the close: a close may still write what a failed
    // write left in the stream's buffer.
    const int kept = regular_file_size(file) >= 0 ? dup(fileno(file)) : -1;
    std::fclose(file);
    if (kept < 0) return;
    if (ftruncate(kept, static_cast<off_t>(keep)) != 0) {
        // Nothing more to be done; the failure is reported either way.
    }
    close(kept);
}

namespace {

file_identity identity_of(const struct stat& facts) {
    file_identity id;
    id.known = S_ISREG(facts.st_mode) || S_ISBLK(facts.st_mode);
    id.device = static_cast<std::uint64_t>(facts.st_dev);
    id.file = static_cast<std::uint64_t>(facts.st_ino);
    return id;
}

// The temporary files an interrupt removes: one a thread at most, for a
// run that packs files on many threads at once.
constexpr unsigned temporary_slots = 2 * QUIB_MAX_THREADS;
std::atomic<const char*> interrupt_removes[temporary_slots];
std::atomic<bool> handlers_set{false};
// What the process did on each interrupt before, to give back.
constexpr int interrupt_signals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction interrupts_before[3];
bool interrupt_taken[3];

extern "C" void remove_and_end(int signal_number) {
    // Only async-signal-safe calls here: unlink, signal, raise.
    for (auto& slot : interrupt_removes) {
        const char* path = slot.exchange(nullptr);
        if (path != nullptr) unlink(path);
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

}  // namespace

file_identity identity_of_stream(std::FILE* stream) {
    struct stat facts;
    if (fstat(fileno(stream), &facts) != 0) return {};
    return identity_of(facts);
}

file_identity identity_of_path(const char* path) {
    struct stat facts;
    if (stat(path, &facts) != 0) return {};
    return identity_of(facts);
}

bool same_identity(const file_identity& a, const file_identity& b) {
    return a.known && b.known && a.device == b.device && a.file == b.file;
}

namespace {

// path's directory ("." for a bare name, "/" for a file at the root), in a
// buffer from alloc_zeroed, and where the last part starts.
char* directory_of(const char* path, const char** base) {
    const char* slash = std::strrchr(path, '/');
    *base = slash != nullptr ? slash + 1 : path;
    if (slash == nullptr) return path_with_suffix(".", "");
    char* directory = path_with_suffix(path, "");
    directory[slash == path ? 1 : slash - path] = '\0';
    return directory;
}

}  // namespace

file_place place_of_path(const char* path) {
    file_place place;
    place.id = identity_of_path(path);
    if (char* resolved = realpath(path, nullptr)) {
        place.name = path_with_suffix(resolved, "");
        std::free(resolved);
        return place;
    }
    // Not there (yet): the directory resolved, the last part as it stands.
    const char* base = nullptr;
    char* directory = directory_of(path, &base);
    char* resolved = realpath(directory, nullptr);
    std::free(directory);
    if (resolved == nullptr) {
        place.name = path_with_suffix(path, "");
        return place;
    }
    char* with_slash = path_with_suffix(resolved, std::strcmp(resolved, "/") == 0 ? "" : "/");
    std::free(resolved);
    place.name = path_with_suffix(with_slash, base);
    std::free(with_slash);
    return place;
}

path_kind output_path_kind(const char* path, const char** target) {
    *target = path;
    struct stat facts;
    if (lstat(path, &facts) != 0) return errno == ENOENT ? path_kind::absent : path_kind::unusable;
    if (S_ISLNK(facts.st_mode)) {
        if (stat(path, &facts) != 0) return path_kind::unusable;
        if (!S_ISREG(facts.st_mode)) return S_ISDIR(facts.st_mode) ? path_kind::unusable : path_kind::other;
        // The replacement goes where the link leads; the link stays.
        char* resolved = realpath(path, nullptr);
        if (resolved == nullptr) return path_kind::unusable;
        *target = path_with_suffix(resolved, "");
        std::free(resolved);
        return path_kind::regular;
    }
    if (S_ISREG(facts.st_mode)) return path_kind::regular;
    return S_ISDIR(facts.st_mode) ? path_kind::unusable : path_kind::other;
}

void forget_temporary(const char* temp_path) {
    for (auto& slot : interrupt_removes) {
        const char* expected = temp_path;
        if (slot.compare_exchange_strong(expected, nullptr)) return;
    }
}

namespace {

// Makes an interrupt remove path; false when every slot is taken.
bool remove_on_interrupt(const char* path) {
    if (!handlers_set.exchange(true)) {
        struct sigaction action {};
        action.sa_handler = remove_and_end;
        sigemptyset(&action.sa_mask);
        for (int k = 0; k < 3; ++k) {
            struct sigaction& before = interrupts_before[k];
            // A signal the shell had ignored (nohup, a background job) stays ignored.
            if (sigaction(interrupt_signals[k], nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
            interrupt_taken[k] = sigaction(interrupt_signals[k], &action, nullptr) == 0;
        }
    }
    for (auto& slot : interrupt_removes) {
        const char* expected = nullptr;
        if (slot.compare_exchange_strong(expected, path)) return true;
    }
    return false;
}

}  // namespace

void give_back_interrupts() {
    if (!handlers_set.load()) return;
    for (int k = 0; k < 3; ++k) {
        if (interrupt_taken[k]) sigaction(interrupt_signals[k], &interrupts_before[k], nullptr);
        interrupt_taken[k] = false;
    }
    handlers_set.store(false);
}

std::FILE* create_temporary(const char* target, const char* mode_of, char** temp_path) {
    *temp_path = nullptr;
    mode_t mode = 0666;  // less the umask, as for any new file
    bool copy_mode = false;
    struct stat facts;
    if (mode_of != nullptr && stat(mode_of, &facts) == 0) {
        mode = facts.st_mode & 07777;
        copy_mode = true;
    }
    char unique[48];
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::snprintf(unique, sizeof unique, "%s%ld-%u", temporary_marker, static_cast<long>(getpid()), attempt);
        char* name = path_with_suffix(target, unique);
        // Set before the file exists, so that no moment has a file an
        // interrupt would leave behind.
        if (!remove_on_interrupt(name)) {
            std::free(name);
            return nullptr;
        }
        const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, copy_mode ? 0600 : mode);
        if (fd >= 0) {
            if (copy_mode && fchmod(fd, mode) != 0) {
                // The file keeps owner-only permissions: safe, only stricter.
            }
            std::FILE* file = fdopen(fd, "wb");
            if (file != nullptr) {
                *temp_path = name;
                return file;
            }
            close(fd);
            unlink(name);
        }
        const int error = errno;
        forget_temporary(name);
        std::free(name);
        if (fd >= 0 || error != EEXIST) return nullptr;
    }
    return nullptr;
}

bool rename_into_place(const char* temp_path, const char* target, bool replace, bool* exists) {
    *exists = false;
    if (replace) return rename(temp_path, target) == 0;
    // A file that appeared at target since the run began is kept: a hard
    // link fails rather than replace it. Where links cannot be made, the
    // look before the rename is the best there is.
    if (link(temp_path, target) == 0) {
        unlink(temp_path);
        return true;
    }
    if (errno == EEXIST) {
        *exists = true;
        return false;
    }
    struct stat facts;
    if (lstat(target, &facts) == 0) {
        *exists = true;
        return false;
    }
    return rename(temp_path, target) == 0;
}

file_facts facts_of_stream(std::FILE* stream) {
    struct stat facts;
    if (fstat(fileno(stream), &facts) != 0 || !S_ISREG(facts.st_mode)) return {};
    return {true, static_cast<std::uint32_t>(facts.st_mode & 0777), static_cast<std::int64_t>(facts.st_mtim.tv_sec),
            static_cast<std::int64_t>(facts.st_mtim.tv_nsec)};
}

void give_permissions(std::FILE* file, const file_facts& facts) {
    if (facts.known && fchmod(fileno(file), static_cast<mode_t>(facts.mode)) != 0) {
        // The file keeps the permissions it was made with.
    }
}

void give_modification_time(std::FILE* file, const file_facts& facts) {
    if (!facts.known) return;
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {static_cast<time_t>(facts.seconds), static_cast<long>(facts.nanoseconds)}};
    if (futimens(fileno(file), times) != 0) {
        // The file keeps the time it was written at.
    }
}

bool sync_file(std::FILE* file) {
    if (fsync(fileno(file)) == 0) return true;
    // A pipe, a socket or a terminal keeps nothing to make durable.
    return errno == EINVAL || errno == EROFS || errno == ENOTSUP;
}

bool sync_directory_of(const char* path) {
    const char* base = nullptr;
    char* directory = directory_of(path, &base);
    const int fd = open(directory, O_RDONLY | O_DIRECTORY);
    std::free(directory);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
    close(fd);
    return synced;
}

bool remove_path(const char* path) { return unlink(path) == 0; }

std::int64_t regular_path_size(const char* path) {
    struct stat facts;
    if (stat(path, &facts) != 0 || !S_ISREG(facts.st_mode)) return -1;
    return static_cast<std::int64_t>(facts.st_size);
}

entry_kind kind_of_path(const char* path, bool follow_links) {
    struct stat facts;
    if ((follow_links ? stat(path, &facts) : lstat(path, &facts)) != 0) return entry_kind::missing;
    if (S_ISLNK(facts.st_mode)) return entry_kind::link;
    if (S_ISDIR(facts.st_mode)) return entry_kind::directory;
    return S_ISREG(facts.st_mode) ? entry_kind::regular : entry_kind::other;
}

bool make_directory(const char* path) {
    if (mkdir(path, 0777) == 0) return true;
    struct stat facts;
    return errno == EEXIST && stat(path, &facts) == 0 && S_ISDIR(facts.st_mode);
}

bool list_directory(const char* path, char*** names, std::size_t* count) {
    *names = nullptr;
    *count = 0;
    DIR* directory = opendir(path);
    if (directory == nullptr) return false;
    std::size_t room = 0;
    while (const dirent* entry = readdir(directory)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (*count == room) {
            room = room == 0 ? 16 : room * 2;
            auto** larger = static_cast<char**>(alloc_zeroed(room * sizeof(char*)));
            if (*count != 0) std::memcpy(larger, *names, *count * sizeof(char*));
            std::free(*names);
            *names = larger;
        }
        (*names)[(*count)++] = path_with_suffix(entry->d_name, "");
    }
    closedir(directory);
    std::qsort(*names, *count, sizeof(char*), [](const void* a, const void* b) {
        return std::strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
    });
    return true;
}

std::int64_t stream_position(std::FILE* stream) { return static_cast<std::int64_t>(ftello(stream)); }

bool seek_stream(std::FILE* stream, std::int64_t position) {
    return fseeko(stream, static_cast<off_t>(position), SEEK_SET) == 0;
}

bool stream_appends(std::FILE* stream) {
    const int flags = fcntl(fileno(stream), F_GETFL);
    return flags >= 0 && (flags & O_APPEND) != 0;
}

std::int64_t regular_file_size(std::FILE* file) {
    struct stat facts;
    if (fstat(fileno(file), &facts) != 0 || !S_ISREG(facts.st_mode)) return -1;
    return static_cast<std::int64_t>(facts.st_size);
}

bool stream_is_console(std::FILE*) { return false; }

bool stream_is_terminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

void print_error(const char* text) { std::fputs(text, stderr); }

std::uint64_t clock_microseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}
