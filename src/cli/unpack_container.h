// SPDX-License-Identifier: MIT
// Decoding one container file, as quib does it: the library's unpacker
// (its checks in quib's order) fed from the file in pieces, the output
// written as it comes, in constant memory.
#pragma once

#include <cstdint>
#include <cstdio>

// What decoding a container came to. The failures keep the order they
// would have if the whole stream were read first, decoded next and
// written last: a stream that cannot be read whole is cannot_read even
// when its decoding fails too, and an invalid one is invalid even when
// writing failed before that was found out.
enum class unpack_result {
    ok,
    cannot_read,   // the header or the stream is not all there
    invalid,       // the stream does not decode to the header's size
    write_failed,  // the decoded bytes could not all be written
};

// The memory one decoding takes (the unpacker's state, a piece of stream,
// a piece of output), from alloc_zeroed. A run over many files keeps one
// for each thread: taking and giving back about 800 KiB for every file
// costs a small file more than decoding it.
struct unpack_memory {
    std::uint8_t* unpacker_memory = nullptr;
    std::uint8_t* stream = nullptr;
    std::uint8_t* output = nullptr;
};
unpack_memory take_unpack_memory();
void release_unpack_memory(const unpack_memory& memory);

// Decodes the container read from input into output, or only checks that
// it decodes when output is null (a test), in memory (one from
// take_unpack_memory, or null for memory of its own). *decoded gets the
// header's uncompressed size once the header is read. Nothing is closed
// or emptied here: what a failure leaves is the caller's policy.
unpack_result unpack_container(std::FILE* input, std::FILE* output, std::uint64_t* decoded,
                               const unpack_memory* memory = nullptr);
