// SPDX-License-Identifier: MIT
// Pieces both programs use for their one-line failures and their output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Prints words (from messages.h), then ": path" unless path is null, as
// one line on stderr, and returns status 1.
int fail(const char* words, const char* path);

// The messages of one file of a run that works on many at once, kept to
// be told in the files' order. While a thread has a capture set, fail()
// and fail_with() append their line to it rather than print it.
struct message_capture {
    char* text = nullptr;  // from alloc_zeroed; null when nothing was said
    std::size_t length = 0;
};
void capture_messages(message_capture* capture);  // this thread's; null: print again

// path followed by suffix, in a buffer from alloc_zeroed.
char* path_with_suffix(const char* path, const char* suffix);

// Writes size bytes and closes the file, reporting whether all of them
// reached it: a full disk often shows only at the flush. After a failure
// the file is discarded (discard_output) rather than closed.
bool write_and_close(std::FILE* file, const std::uint8_t* data, std::size_t size);
