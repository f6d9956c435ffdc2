// SPDX-License-Identifier: MIT
// Decoding one container file, as quib does it: the header, its checks,
// the stream read in pieces and decoded as it comes, in constant memory.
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

// Decodes the container read from input into output, or only checks that
// it decodes when output is null (a test). *decoded gets the header's
// uncompressed size once the header is read. Nothing is closed or
// emptied here: what a failure leaves is the caller's policy.
unpack_result unpack_container(std::FILE* input, std::FILE* output, std::uint64_t* decoded);
