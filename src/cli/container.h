// The container around a token stream: a 52-byte header holding the
// stream's length and the decoded length, big-endian, at offsets 2 and 6.
// The other 44 bytes (0-1 and 10-51) belong to whatever programs use these
// files; quib ignores them and quib-pack zeroes or copies them.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t header_size = 52;
constexpr std::size_t compressed_size_offset = 2;
constexpr std::size_t uncompressed_size_offset = 6;
constexpr std::size_t sizes_end = 10;

inline std::uint32_t read_be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

inline void write_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
