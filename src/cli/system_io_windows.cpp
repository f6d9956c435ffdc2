// SPDX-License-Identifier: MIT
// Windows: every name goes to the system in UTF-16, through the wide
// ("W") functions, so no character depends on the ANSI code page.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "alloc_zeroed.h"
#include "cli_common.h"
#include "quib/lzss.h"
#include "system_io.h"
#include "utf16.h"

static_assert(sizeof(wchar_t) == sizeof(std::uint16_t), "Windows' wide characters are UTF-16 units");

namespace {

// Paths at least this long get the \\?\ form. The old limit is 260
// characters for a file and 248 for a directory (room for an 8.3 name); a
// path near it gets the form too, as not every call honours the
// long-path setting.
constexpr std::size_t long_path_threshold = 248;
constexpr wchar_t verbatim_prefix[] = L"\\\\?\\";
constexpr wchar_t verbatim_unc_prefix[] = L"\\\\?\\UNC\\";
constexpr std::size_t prefix_room = sizeof verbatim_unc_prefix / sizeof(wchar_t);

wchar_t* wide_from_narrow(const char* text) {
    const std::size_t length = std::strlen(text);
    const std::size_t units = utf16_from_narrow(text, length, nullptr);
    auto* wide = static_cast<wchar_t*>(alloc_zeroed((units + 1) * sizeof(wchar_t)));
    utf16_from_narrow(text, length, reinterpret_cast<std::uint16_t*>(wide));
    return wide;
}

char* narrow_from_wide(const wchar_t* wide, bool for_display) {
    const auto* units = reinterpret_cast<const std::uint16_t*>(wide);
    const std::size_t count = std::wcslen(wide);
    const std::size_t length = narrow_from_utf16(units, count, nullptr, for_display);
    auto* text = static_cast<char*>(alloc_zeroed(length + 1));
    narrow_from_utf16(units, count, text, for_display);
    return text;
}

bool starts_with(const wchar_t* text, const wchar_t* prefix) {
    return std::wcsncmp(text, prefix, std::wcslen(prefix)) == 0;
}

// The path in the form the wide functions take. A long one is made
// absolute (the system does that for short ones itself; the \\?\ form
// turns it off) with its / turned to \ and its . and .. resolved, then
// prefixed: \\?\C:\..., or \\?\UNC\server\share\... for a network path.
wchar_t* native_path(const char* path) {
    wchar_t* wide = wide_from_narrow(path);
    if (std::wcslen(wide) < long_path_threshold || starts_with(wide, verbatim_prefix) ||
        starts_with(wide, L"\\\\.\\")) {
        return wide;
    }
    const DWORD needed = GetFullPathNameW(wide, 0, nullptr, nullptr);
    if (needed == 0) return wide;  // the open will fail and say so
    auto* full = static_cast<wchar_t*>(alloc_zeroed((needed + prefix_room) * sizeof(wchar_t)));
    wchar_t* at = full + prefix_room - 1;
    if (GetFullPathNameW(wide, needed, at, nullptr) >= needed) {
        std::free(full);
        return wide;
    }
    std::free(wide);
    if (starts_with(at, L"\\\\")) {
        // \\server\share: the prefix takes the place of the two slashes.
        std::wmemcpy(full, verbatim_unc_prefix, prefix_room - 1);
        std::wmemmove(full + prefix_room - 1, at + 2, std::wcslen(at + 2) + 1);
    } else {
        const std::size_t prefix_length = sizeof verbatim_prefix / sizeof(wchar_t) - 1;
        std::wmemmove(full + prefix_length, at, std::wcslen(at) + 1);
        std::wmemcpy(full, verbatim_prefix, prefix_length);
    }
    return full;
}

// A handle that reads nothing, only for asking which file a path names.
HANDLE open_for_identity(const char* path) {
    wchar_t* wide = native_path(path);
    HANDLE handle = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    std::free(wide);
    return handle;
}

bool is_console(HANDLE handle) {
    DWORD mode;
    // A console answers GetConsoleMode; NUL, which _isatty also calls a
    // character device, does not.
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

void take_arguments(int* argc, char*** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return;  // keep what the C runtime made of it
    auto** narrow = static_cast<char**>(alloc_zeroed((std::size_t(count) + 1) * sizeof(char*)));
    for (int k = 0; k < count; ++k) narrow[k] = narrow_from_wide(wide[k], false);
    LocalFree(wide);
    *argc = count;
    *argv = narrow;
}

void expand_wildcards(int* argc, char*** argv, int first, bool (*skip)(const char* previous)) {
    auto** expanded = static_cast<char**>(alloc_zeroed(sizeof(char*)));
    std::size_t count = 0;
    std::size_t room = 1;
    const auto add = [&](char* argument) {
        if (count + 1 >= room) {
            room *= 2;
            auto** larger = static_cast<char**>(alloc_zeroed(room * sizeof(char*)));
            std::memcpy(larger, expanded, count * sizeof(char*));
            std::free(expanded);
            expanded = larger;
        }
        expanded[count++] = argument;
    };
    for (int k = 0; k < *argc; ++k) {
        char* argument = (*argv)[k];
        const bool pattern = k >= first && std::strpbrk(argument, "*?") != nullptr && argument[0] != '-' &&
                             !skip((*argv)[k - 1]) && kind_of_path(argument, false) == entry_kind::missing;
        if (!pattern) {
            add(argument);
            continue;
        }
        // The folder part stays as typed: "data\\*.bin" gives "data\\a.bin".
        const char* slash = std::strrchr(argument, '\\');
        const char* forward = std::strrchr(argument, '/');
        if (forward != nullptr && (slash == nullptr || forward > slash)) slash = forward;
        const std::size_t folder_length = slash == nullptr ? 0 : std::size_t(slash - argument) + 1;
        char* folder = static_cast<char*>(alloc_zeroed(folder_length + 1));
        std::memcpy(folder, argument, folder_length);
        wchar_t* wide = native_path(argument);
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW(wide, &found);
        std::free(wide);
        const std::size_t before = count;
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) continue;
                char* name = narrow_from_wide(found.cFileName, false);
                add(path_with_suffix(folder, name));
                std::free(name);
            } while (FindNextFileW(search, &found) != 0);
            FindClose(search);
        }
        std::free(folder);
        if (count == before) {
            add(argument);
        } else {
            std::qsort(expanded + before, count - before, sizeof(char*), [](const void* a, const void* b) {
                return std::strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
            });
        }
    }
    expanded[count] = nullptr;
    *argc = static_cast<int>(count);
    *argv = expanded;
}

std::FILE* open_file(const char* path, const char* mode) {
    wchar_t* wide_path = native_path(path);
    wchar_t* wide_mode = wide_from_narrow(mode);
    std::FILE* file = _wfopen(wide_path, wide_mode);
    std::free(wide_mode);
    std::free(wide_path);
    return file;
}

std::FILE* binary_stdin() {
    _setmode(_fileno(stdin), _O_BINARY);
    return stdin;
}

std::FILE* binary_stdout() {
    _setmode(_fileno(stdout), _O_BINARY);
    return stdout;
}

void discard_output(std::FILE* file, std::int64_t keep) {
    // Cut back after the close: a close may still write what a failed
    // write left in the stream's buffer.
    const int kept = regular_file_size(file) >= 0 ? _dup(_fileno(file)) : -1;
    std::fclose(file);
    if (kept < 0) return;
    _chsize_s(kept, keep);
    _close(kept);
}

namespace {

file_identity identity_of_handle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION facts;
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
        GetFileInformationByHandle(handle, &facts) == 0 ||
        (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return {};
    }
    file_identity id;
    id.known = true;
    id.device = facts.dwVolumeSerialNumber;
    id.file = std::uint64_t{facts.nFileIndexHigh} << 32 | facts.nFileIndexLow;
    return id;
}

// The temporary files a console event removes, one a thread at most: each
// by the name create_temporary gave it, and in the system's form.
struct temporary_slot {
    std::atomic<const char*> name{nullptr};
    std::atomic<const wchar_t*> wide{nullptr};
};
constexpr unsigned temporary_slots = 2 * QUIB_MAX_THREADS;
temporary_slot interrupt_removes[temporary_slots];
std::atomic<bool> handler_set{false};

BOOL WINAPI remove_and_end(DWORD event) {
    // Runs on a thread of its own. The files were opened with delete
    // sharing, so they go once the process, ending now, closes them.
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        for (auto& slot : interrupt_removes) {
            const wchar_t* path = slot.wide.exchange(nullptr);
            if (path != nullptr) DeleteFileW(path);
        }
    }
    return FALSE;  // the default handler ends the process
}

// Makes a console event remove the file; false when every slot is taken.
bool remove_on_interrupt(const char* name, const wchar_t* wide) {
    if (!handler_set.exchange(true)) SetConsoleCtrlHandler(remove_and_end, TRUE);
    for (auto& slot : interrupt_removes) {
        const char* expected = nullptr;
        if (slot.name.compare_exchange_strong(expected, name)) {
            slot.wide.store(wide);
            return true;
        }
    }
    return false;
}

}  // namespace

file_identity identity_of_stream(std::FILE* stream) {
    return identity_of_handle(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

file_identity identity_of_path(const char* path) {
    HANDLE handle = open_for_identity(path);
    const file_identity id = identity_of_handle(handle);
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    return id;
}

bool same_identity(const file_identity& a, const file_identity& b) {
    return a.known && b.known && a.device == b.device && a.file == b.file;
}

file_place place_of_path(const char* path) {
    file_place place;
    place.id = identity_of_path(path);
    wchar_t* wide = wide_from_narrow(path);
    const DWORD needed = GetFullPathNameW(wide, 0, nullptr, nullptr);
    auto* full = static_cast<wchar_t*>(alloc_zeroed((needed + 1) * sizeof(wchar_t)));
    if (needed == 0 || GetFullPathNameW(wide, needed, full, nullptr) >= needed) {
        std::free(full);
        std::free(wide);
        place.name = path_with_suffix(path, "");
        return place;
    }
    std::free(wide);
    // The \\?\ form and the plain one name the same file: compared without it.
    wchar_t* name = full;
    if (starts_with(full, verbatim_unc_prefix)) {
        name = full + prefix_room - 3;  // keeps "\\" before the server
        name[0] = L'\\';
        name[1] = L'\\';
    } else if (starts_with(full, verbatim_prefix)) {
        name = full + std::wcslen(verbatim_prefix);
    }
    CharUpperBuffW(name, static_cast<DWORD>(std::wcslen(name)));
    place.name = narrow_from_wide(name, false);
    std::free(full);
    return place;
}

path_kind output_path_kind(const char* path, const char** target) {
    *target = path;
    HANDLE handle = open_for_identity(path);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? path_kind::absent : path_kind::unusable;
    }
    BY_HANDLE_FILE_INFORMATION facts;
    path_kind kind = path_kind::other;
    if (GetFileType(handle) == FILE_TYPE_DISK) {
        kind = GetFileInformationByHandle(handle, &facts) != 0 &&
                       (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0
                   ? path_kind::regular
                   : path_kind::unusable;
    }
    CloseHandle(handle);
    return kind;
}

void give_back_interrupts() {
    if (handler_set.exchange(false)) SetConsoleCtrlHandler(remove_and_end, FALSE);
}

std::FILE* create_temporary(const char* target, const char* mode_of, char** temp_path) {
    (void)mode_of;  // a new file takes its folder's permissions
    *temp_path = nullptr;
    char unique[48];
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        std::snprintf(unique, sizeof unique, "%s%lu-%u", temporary_marker, GetCurrentProcessId(), attempt);
        char* name = path_with_suffix(target, unique);
        wchar_t* wide = native_path(name);
        // Set before the file exists, so that no moment has a file a
        // console event would leave behind.
        if (!remove_on_interrupt(name, wide)) {
            std::free(wide);
            std::free(name);
            return nullptr;
        }
        HANDLE handle = CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
            std::FILE* file = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
            if (file != nullptr) {
                *temp_path = name;
                return file;
            }
            if (fd >= 0) {
                _close(fd);
            } else {
                CloseHandle(handle);
            }
            DeleteFileW(wide);
            SetLastError(ERROR_ACCESS_DENIED);
        }
        const DWORD error = GetLastError();
        forget_temporary(name);
        std::free(name);
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return nullptr;
    }
    return nullptr;
}

bool rename_into_place(const char* temp_path, const char* target, bool replace, bool* exists) {
    *exists = false;
    wchar_t* from = native_path(temp_path);
    wchar_t* to = native_path(target);
    // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing file.
    const BOOL moved = MoveFileExW(from, to, (replace ? MOVEFILE_REPLACE_EXISTING : 0) | MOVEFILE_WRITE_THROUGH);
    const DWORD error = moved ? 0 : GetLastError();
    std::free(to);
    std::free(from);
    *exists = !moved && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS);
    return moved != 0;
}

namespace {

// FILETIME counts 100 ns from 1601; the facts count from 1970.
constexpr std::int64_t ticks_per_second = 10000000;
constexpr std::int64_t seconds_1601_to_1970 = 11644473600;

}  // namespace

// Windows keeps one permission of a file's own, the read-only attribute:
// as bits, 0444 for a read-only file and 0666 for any other.
constexpr std::uint32_t read_only_bits = 0444;
constexpr std::uint32_t writable_bits = 0666;

file_facts facts_of_stream(std::FILE* stream) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    BY_HANDLE_FILE_INFORMATION facts;
    if (GetFileType(handle) != FILE_TYPE_DISK || GetFileInformationByHandle(handle, &facts) == 0) return {};
    const FILETIME written = facts.ftLastWriteTime;
    const auto ticks = static_cast<std::int64_t>(std::uint64_t{written.dwHighDateTime} << 32 | written.dwLowDateTime);
    const bool read_only = (facts.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    return {true, read_only ? read_only_bits : writable_bits, ticks / ticks_per_second - seconds_1601_to_1970,
            ticks % ticks_per_second * 100};
}

// The rest of a new file's permissions come from its folder. The handle
// open for writing goes on writing; remove_path takes the attribute off
// again to remove the file after a failure.
void give_permissions(std::FILE* file, const file_facts& facts) {
    if (!facts.known || facts.mode != read_only_bits) return;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    FILE_BASIC_INFO basic{};
    if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) == 0) return;
    basic.FileAttributes |= FILE_ATTRIBUTE_READONLY;
    SetFileInformationByHandle(handle, FileBasicInfo, &basic, sizeof basic);
}

void give_modification_time(std::FILE* file, const file_facts& facts) {
    if (!facts.known) return;
    const auto ticks = static_cast<std::uint64_t>((facts.seconds + seconds_1601_to_1970) * ticks_per_second +
                                                  facts.nanoseconds / 100);
    FILETIME written;
    written.dwLowDateTime = static_cast<DWORD>(ticks);
    written.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    SetFileTime(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file))), nullptr, nullptr, &written);
}

bool sync_file(std::FILE* file) {
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (GetFileType(handle) != FILE_TYPE_DISK) return true;  // a pipe or a console keeps nothing
    return FlushFileBuffers(handle) != 0;
}

bool sync_directory_of(const char*) { return true; }

bool remove_path(const char* path) {
    wchar_t* wide = native_path(path);
    BOOL removed = DeleteFileW(wide);
    // A read-only file is removed as POSIX removes one, from a folder that
    // may be written: its attribute taken off first (put back if the
    // removal still fails).
    const DWORD attributes = removed ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(wide);
    if (!removed && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        SetFileAttributesW(wide, attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) != 0) {
        removed = DeleteFileW(wide);
        if (!removed) SetFileAttributesW(wide, attributes);
    }
    std::free(wide);
    return removed != 0;
}

void forget_temporary(const char* temp_path) {
    for (auto& slot : interrupt_removes) {
        if (slot.name.load() != temp_path) continue;
        std::free(const_cast<wchar_t*>(slot.wide.exchange(nullptr)));
        slot.name.store(nullptr);
        return;
    }
}

std::int64_t regular_path_size(const char* path) {
    wchar_t* wide = native_path(path);
    WIN32_FILE_ATTRIBUTE_DATA facts;
    const BOOL known = GetFileAttributesExW(wide, GetFileExInfoStandard, &facts);
    std::free(wide);
    if (!known || (facts.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) return -1;
    return static_cast<std::int64_t>(std::uint64_t{facts.nFileSizeHigh} << 32 | facts.nFileSizeLow);
}

entry_kind kind_of_path(const char* path, bool follow_links) {
    wchar_t* wide = native_path(path);
    const DWORD attributes = GetFileAttributesW(wide);
    std::free(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES) return entry_kind::missing;
    // A link, or a junction: what a walk does not go through.
    if (!follow_links && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return entry_kind::link;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return entry_kind::directory;
    return (attributes & FILE_ATTRIBUTE_DEVICE) != 0 ? entry_kind::other : entry_kind::regular;
}

bool make_directory(const char* path) {
    wchar_t* wide = native_path(path);
    bool made = CreateDirectoryW(wide, nullptr) != 0;
    if (!made && GetLastError() == ERROR_ALREADY_EXISTS) {
        const DWORD attributes = GetFileAttributesW(wide);
        made = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    std::free(wide);
    return made;
}

bool list_directory(const char* path, char*** names, std::size_t* count) {
    *names = nullptr;
    *count = 0;
    char* pattern = path_with_suffix(path, "\\*");
    wchar_t* wide = native_path(pattern);
    std::free(pattern);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(wide, &found);
    std::free(wide);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    std::size_t room = 0;
    do {
        if (std::wcscmp(found.cFileName, L".") == 0 || std::wcscmp(found.cFileName, L"..") == 0) continue;
        if (*count == room) {
            room = room == 0 ? 16 : room * 2;
            auto** larger = static_cast<char**>(alloc_zeroed(room * sizeof(char*)));
            if (*count != 0) std::memcpy(larger, *names, *count * sizeof(char*));
            std::free(*names);
            *names = larger;
        }
        (*names)[(*count)++] = narrow_from_wide(found.cFileName, false);
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
    std::qsort(*names, *count, sizeof(char*), [](const void* a, const void* b) {
        return std::strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
    });
    return true;
}

std::int64_t stream_position(std::FILE* stream) { return _ftelli64(stream); }

bool seek_stream(std::FILE* stream, std::int64_t position) { return _fseeki64(stream, position, SEEK_SET) == 0; }

// A console's >> seeks to the end when it opens the file; nothing else
// here writes only at the end.
bool stream_appends(std::FILE*) { return false; }

std::int64_t regular_file_size(std::FILE* file) {
    auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    LARGE_INTEGER size;
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK ||
        GetFileSizeEx(handle, &size) == 0) {
        return -1;
    }
    return size.QuadPart;
}

bool stream_is_console(std::FILE* stream) {
    return is_console(reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

bool stream_is_terminal(std::FILE* stream) { return stream_is_console(stream); }

void print_error(const char* text) {
    if (stream_is_console(stderr)) {
        // The console's own line end is a line feed; no CR needed.
        wchar_t* wide = wide_from_narrow(text);
        DWORD written;
        std::fflush(stderr);
        WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), wide, static_cast<DWORD>(std::wcslen(wide)),
                      &written, nullptr);
        std::free(wide);
        return;
    }
    // Bytes for a file or a pipe: valid UTF-8, with a lone surrogate of a
    // name shown as U+FFFD.
    wchar_t* wide = wide_from_narrow(text);
    char* bytes = narrow_from_wide(wide, true);
    std::fputs(bytes, stderr);
    std::free(bytes);
    std::free(wide);
}

// Milliseconds are fine enough for a line shown four times a second.
std::uint64_t clock_microseconds() { return static_cast<std::uint64_t>(GetTickCount64()) * 1000u; }
