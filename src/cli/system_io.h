// Where the programs meet the operating system: the command line, file
// names, and the console. Everything else works on narrow strings, the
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
// other systems left as they are. Call once, first thing in main.
void take_arguments(int* argc, char*** argv);

// std::fopen with path converted to the system's form. On Windows a long
// path (past the old 260-character limit) is made absolute and given the
// \\?\ prefix that lifts the limit.
std::FILE* open_file(const char* path, const char* mode);

// True when both paths name one existing file, through a symbolic or hard
// link or a differently spelt path. False when either does not exist.
bool same_file(const char* a, const char* b);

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

// Writes text (one whole message line) to stderr: through the console as
// characters where stream_is_console says so, else as UTF-8 bytes.
void print_error(const char* text);
