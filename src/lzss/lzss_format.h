// SPDX-License-Identifier: MIT
// Constants of the token stream, shared by the encoder and the decoder.
// Lengths and distances are counted in 16-bit units of output: the format
// never splits a unit except for an odd input's last byte.
#pragma once

#include <bit>
#include <cstdint>

#include "quib/lzss.h"  // QUIB_MAX_SIZE

namespace quib_format {

constexpr std::uint32_t unit_bytes = 2;
constexpr std::uint32_t tokens_per_group = 16;  // one flag bit each in a 16-bit word
constexpr std::uint32_t flag_word_bytes = 2;
constexpr std::uint32_t token_bytes = 2;

// A back-reference token T: distance in units in bits 15-4, length in units
// minus one in bits 3-0.
constexpr std::uint32_t length_bits = 4;
constexpr std::uint32_t max_length_units = 1u << length_bits;          // 32 bytes
constexpr std::uint32_t max_distance_units = (1u << (16 - length_bits)) - 1;  // 8190 bytes

// The shortest match worth a reference: one unit is no shorter as a
// literal, and a token costs the same either way.
constexpr std::uint32_t min_match_units = 2;

constexpr std::uint32_t max_copy_bytes = max_length_units * unit_bytes;
// The most output one group can produce: 16 copies of 32 bytes.
constexpr std::uint32_t max_group_output = tokens_per_group * max_copy_bytes;
constexpr std::uint32_t max_group_input = flag_word_bytes + tokens_per_group * token_bytes;

// The bytes a reference may reach back, rounded up to whole units plus
// one: what a resumable coder keeps of the data before its position.
constexpr std::uint32_t history_bytes = 8192;
static_assert(history_bytes >= unit_bytes * (max_distance_units + 1));

// The most input a container can declare, and so the most an encoder
// takes.
constexpr std::uint64_t max_input_bytes = QUIB_MAX_SIZE;

// A reference token's fields: how far back its copy starts and how long
// it is, in bytes, and its length in units.
constexpr std::uint32_t reference_distance_bytes(std::uint32_t token) { return (token >> length_bits) * unit_bytes; }
constexpr std::uint32_t reference_length_units(std::uint32_t token) { return (token & (max_length_units - 1)) + 1; }
constexpr std::uint32_t reference_length_bytes(std::uint32_t token) {
    return reference_length_units(token) * unit_bytes;
}

// The decoders hold a group's flag word in a 32-bit register: its 16 bits
// at the top, the current token's bit at bit 31, and ones below them that
// count the tokens; after 16 shifts the counter is 0 and the group done.
constexpr std::uint32_t flag_counter = 0xFFFFu;
constexpr std::uint32_t current_flag = 0x80000000u;
constexpr std::uint32_t flag_register(std::uint32_t high_byte, std::uint32_t low_byte) {
    return high_byte << 24 | low_byte << 16 | flag_counter;
}

// A token's two bytes in stream order: big-endian, high byte first.
struct token_pair {
    std::uint8_t bytes[token_bytes];
};
constexpr token_pair token_in_stream(std::uint16_t token) {
    return {{static_cast<std::uint8_t>(token >> 8), static_cast<std::uint8_t>(token)}};
}

// The token of a back-reference of length units from distance units back.
constexpr std::uint16_t reference_token(std::uint32_t distance, std::uint32_t length) {
    return static_cast<std::uint16_t>(distance << length_bits | (length - 1));
}

// The 16-bit value whose bytes in memory are token's two bytes in stream
// order (big-endian), whatever the host's byte order: stored with memcpy,
// it puts the token into a stream as the format has it.
constexpr std::uint16_t in_stream_order(std::uint16_t token) {
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<std::uint16_t>(token >> 8 | token << 8);
    } else {
        return token;
    }
}

}  // namespace quib_format
