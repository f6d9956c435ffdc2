// Windows: every name goes to the system in UTF-16, through the wide
// ("W") functions, so no character depends on the ANSI code page.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "alloc_zeroed.h"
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

std::FILE* open_file(const char* path, const char* mode) {
    wchar_t* wide_path = native_path(path);
    wchar_t* wide_mode = wide_from_narrow(mode);
    std::FILE* file = _wfopen(wide_path, wide_mode);
    std::free(wide_mode);
    std::free(wide_path);
    return file;
}

std::FILE* create_file(const char* path, bool replace, bool* exists) {
    *exists = false;
    if (replace) return open_file(path, "wb");
    wchar_t* wide = native_path(path);
    HANDLE handle = CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::free(wide);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return nullptr;
        // Only a file's contents can be replaced: a device that is there
        // already is written to as it is.
        HANDLE existing = open_for_identity(path);
        const bool regular = existing != INVALID_HANDLE_VALUE && GetFileType(existing) == FILE_TYPE_DISK;
        if (existing != INVALID_HANDLE_VALUE) CloseHandle(existing);
        if (!regular) return open_file(path, "wb");
        *exists = true;
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) _close(fd);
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

void discard_output(std::FILE* file) {
    // Emptied after the close: a close may still write what a failed
    // write left in the stream's buffer.
    const int kept = regular_file_size(file) >= 0 ? _dup(_fileno(file)) : -1;
    std::fclose(file);
    if (kept < 0) return;
    _chsize_s(kept, 0);
    _close(kept);
}

bool same_file(const char* a, const char* b) {
    HANDLE first = open_for_identity(a);
    if (first == INVALID_HANDLE_VALUE) return false;
    HANDLE second = open_for_identity(b);
    bool same = false;
    if (second != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION x;
        BY_HANDLE_FILE_INFORMATION y;
        same = GetFileInformationByHandle(first, &x) != 0 && GetFileInformationByHandle(second, &y) != 0 &&
               x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
               x.nFileIndexLow == y.nFileIndexLow;
        CloseHandle(second);
    }
    CloseHandle(first);
    return same;
}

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
