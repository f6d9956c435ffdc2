// Where the programs meet the operating system: the command line, file
// names and opening files (creating one only when it is new, standard
// input and output in binary), emptying a failed output through its
// handle, broken pipes, file sizes, and the console and terminal.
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

// std::fopen with path converted to the system's form. On Windows a long
// path (past the old 260-character limit) is made absolute and given the
// \\?\ prefix that lifts the limit.
std::FILE* open_file(const char* path, const char* mode);

// Creates path for binary writing, as open_file(path, "wb") does, except
// that without replace an existing regular file is left untouched: then it
// returns null with *exists true (a device or a FIFO is opened as it is).
// *exists is false after any other failure.
std::FILE* create_file(const char* path, bool replace, bool* exists);

// Standard input and output in binary mode (Windows would otherwise turn
// line ends and stop at a 1A byte).
std::FILE* binary_stdin();
std::FILE* binary_stdout();

// Closes an output after a failure and, when it is a regular file,
// empties it, so that the failure leaves no prefix that looks like a
// result. It never opens the path again: for a FIFO whose reader has
// gone, that open would wait for ever. Other kinds are only closed.
void discard_output(std::FILE* file);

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

// Whether stream is a terminal a person watches (a console on Windows).
bool stream_is_terminal(std::FILE* stream);

// Writes text (one whole message line) to stderr: through the console as
// characters where stream_is_console says so, else as UTF-8 bytes.
void print_error(const char* text);
