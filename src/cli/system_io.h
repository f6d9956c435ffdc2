// SPDX-License-Identifier: MIT
// Where the programs meet the operating system: the command line, file
// names and opening files (standard input and output in binary), which
// file a name or a stream is, temporary files renamed into place and
// removed on an interrupt, cutting back a failed output through its
// handle, broken pipes, file sizes and positions, the console and
// terminal, and a clock.
// Everything else works on narrow strings, the
// same on every system; this interface makes that true on Windows, whose
// narrow interfaces go through the ANSI code page and lose every character
// it lacks. On Windows the narrow strings are WTF-8 (see utf16.h) and each
// call here turns a name into the system's UTF-16 form; elsewhere names
// are bytes, passed on unchanged.
#pragma once

#include <cstdint>
#include <cstdio>

// Replaces argc and argv with the command line as the system holds it: on
// Windows each argument converted from UTF-16, whatever the code page; on
// other systems left as they are. Call once, first thing in main. It also
// makes a write to a pipe whose reader has gone fail like any other write
// (POSIX would end the process with SIGPIPE), so that it is reported.
void take_arguments(int* argc, char*** argv);

// On Windows, whose console hands a program its * and ? as they were
// typed: each argument at or after first that holds one, names no file
// and is not skipped by skip(argument before it) is replaced by the names
// it matches, in byte order, with its folder before them (kept as it is
// when it matches nothing). Elsewhere the shell has done this already, and
// nothing changes.
void expand_wildcards(int* argc, char*** argv, int first, bool (*skip)(const char* previous));

// std::fopen with path converted to the system's form. On Windows a long
// path (past the old 260-character limit) is made absolute and given the
// \\?\ prefix that lifts the limit.
std::FILE* open_file(const char* path, const char* mode);

// Standard input and output in binary mode (Windows would otherwise turn
// line ends and stop at a 1A byte).
std::FILE* binary_stdin();
std::FILE* binary_stdout();

// Closes an output after a failure and, when it is a regular file, cuts
// it back to its first keep bytes (what was there before this run wrote),
// so that the failure leaves no prefix that looks like a result. It never
// opens the path again: for a FIFO whose reader has gone, that open would
// wait for ever. Other kinds are only closed.
void discard_output(std::FILE* file, std::int64_t keep = 0);

// Which file an open stream or a path is, for the rule that no output is
// ever its own input, whatever names or descriptors they came through.
// Only files that hold data a write destroys (regular files, and block
// devices on POSIX) have one: a terminal, a pipe or a socket may well be
// both standard input and standard output.
struct file_identity {
    bool known = false;
    std::uint64_t device = 0;
    std::uint64_t file = 0;
};
file_identity identity_of_stream(std::FILE* stream);
file_identity identity_of_path(const char* path);  // following links
bool same_identity(const file_identity& a, const file_identity& b);

// Where a path leads, so that two paths of a run can be told to be the
// same file even before either exists: the file's identity when it is
// there (following links), and the path made absolute with its links
// resolved (its directory's, when the file is not there yet; on Windows
// in one letter case, as the system compares names). name is from
// alloc_zeroed.
struct file_place {
    file_identity id;
    char* name = nullptr;
};
file_place place_of_path(const char* path);

// A regular file's permissions and modification time, which a new output
// takes from its input, as other compressors' outputs do: a private file's
// container is private too. known is false for anything but a regular
// file. On Windows the one permission a file has of its own is the
// read-only attribute (mode 0444 for a read-only file, 0666 for another),
// which a new output takes with the time; the rest comes from its folder.
struct file_facts {
    bool known = false;
    std::uint32_t mode = 0;  // the permission bits
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
};
file_facts facts_of_stream(std::FILE* stream);
void give_permissions(std::FILE* file, const file_facts& facts);
// Call once everything is written: a later write would set the time anew.
void give_modification_time(std::FILE* file, const file_facts& facts);

// What is at an output path, looked at before writing it.
enum class path_kind {
    absent,    // nothing: a new file is made
    regular,   // a file whose contents a new one replaces
    other,     // a device or a FIFO, written to as it is
    unusable,  // a dangling link, a directory, or no way to tell
};
// *target is where a regular file's replacement goes: the path itself, or
// for a symbolic link the file it leads to, so that the link stays a link.
// It is path or a buffer from alloc_zeroed.
path_kind output_path_kind(const char* path, const char** target);

// What marks a temporary file's name: target + temporary_marker + the
// process's number + "-" + a number.
inline constexpr char temporary_marker[] = ".unfinished-";

// A new file beside target, for writing the output under a name that says
// what it is (target + temporary_marker + a unique part) until it is whole.
// With mode_of, the new file takes that existing file's permissions. From
// before the file exists until forget_temporary, an interrupt (SIGINT,
// SIGTERM, SIGHUP; Ctrl-C, Ctrl-Break and closing the console on Windows)
// removes it before the process ends as the interrupt would end it.
// Null when it cannot be made; *temp_path is then null too.
std::FILE* create_temporary(const char* target, const char* mode_of, char** temp_path);

// Gives the process back what it did on an interrupt before the first
// temporary file was made: for a program run inside another process (the
// Python module), whose interrupts are its own again once a run is over.
void give_back_interrupts();

// Moves the finished temporary file to target, in one step. Without
// replace an existing target is kept: false with *exists true. The file
// at temp_path stays where it is when this fails.
bool rename_into_place(const char* temp_path, const char* target, bool replace, bool* exists);

// Makes what was written to file durable: on the disk, not only in the
// system's cache, before the call returns (fsync; FlushFileBuffers on
// Windows). Call after fflush. False when the system says it could not; a
// file that cannot be made so (a pipe, a terminal) counts as done.
bool sync_file(std::FILE* file);

// Makes the directory entries of path's directory durable (a rename or a
// new name in it survives a power cut). Windows keeps no such thing to
// flush: true there.
bool sync_directory_of(const char* path);

// Removes a file (a temporary one a run leaves behind); false if it could not.
bool remove_path(const char* path);

// An interrupt no longer removes the temporary file at temp_path: it has
// been renamed into place, or removed. Threads may each have one of their
// own at once.
void forget_temporary(const char* temp_path);

// The size of the regular file at path (following links), or -1 for
// anything else.
std::int64_t regular_path_size(const char* path);

// What is at a path: following a symbolic link, or seeing the link itself.
enum class entry_kind { missing, regular, directory, link, other };
entry_kind kind_of_path(const char* path, bool follow_links);

// Makes the directory at path, whose parent is there. True when it is
// there afterwards, made now or before.
bool make_directory(const char* path);

// The names in the directory at path (not . and ..), sorted by their
// bytes: *names is an array of *count strings, all from alloc_zeroed.
// False when the directory cannot be read.
bool list_directory(const char* path, char*** names, std::size_t* count);

// The stream's position, and a seek to an absolute one; 64-bit on every
// system. -1 / false when the stream cannot tell or seek.
std::int64_t stream_position(std::FILE* stream);
bool seek_stream(std::FILE* stream, std::int64_t position);

// Whether every write to stream goes to the end of its file, whatever its
// position (a shell's >>): such a stream cannot go back to patch a header.
bool stream_appends(std::FILE* stream);

// Size in bytes of the open file when it is a regular file, or -1 when it
// has no size to know in advance (a pipe, a device, or an error). Never
// goes through a 32-bit long, so sizes past 2 GiB come out right on
// Windows too.
std::int64_t regular_file_size(std::FILE* file);

// Whether text written to stream should go to a console as characters
// (Windows' wide console output, right under any code page) rather than as
// bytes. False on other systems, whose terminals take the bytes, and on
// Windows for files, pipes and devices such as NUL.
bool stream_is_console(std::FILE* stream);

// Whether stream is a terminal a person watches (a console on Windows).
bool stream_is_terminal(std::FILE* stream);

// Writes text (one whole message line) to stderr: through the console as
// characters where stream_is_console says so, else as UTF-8 bytes.
void print_error(const char* text);

// Microseconds from some fixed moment, never going back: for the progress
// line's timing. (The C++ library's clock would make the programs load the
// C++ runtime, which is all they would take from it.)
std::uint64_t clock_microseconds();
