// SPDX-License-Identifier: MIT
// Builds container files byte by byte for the tests.
#pragma once

#include <cstdint>
#include <vector>

struct container_fields {
    std::uint32_t compressed_size;
    std::uint32_t uncompressed_size;
    // Value of the 44 header bytes quib does not interpret (0-1, 10-51).
    std::uint8_t padding = 0;
};

// The 52-byte header followed by body (usually the stream, but a test may
// pass fewer or more bytes than compressed_size says).
std::vector<std::uint8_t> container(const container_fields& fields,
                                    const std::vector<std::uint8_t>& body);

// A well-formed container around stream.
std::vector<std::uint8_t> container_for(const std::vector<std::uint8_t>& stream,
                                        std::uint32_t uncompressed_size);
