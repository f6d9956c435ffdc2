// SPDX-License-Identifier: MIT
// How much output whole groups give, without decoding them. Each of a
// group's 16 tokens gives one unit if it is a literal and its length field
// plus one if it is a reference, so a group gives 16 units plus the length
// fields of its references: the flag word and the tokens' second bytes are
// all it takes to know, a small part of the work of decoding the group.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lzss_format.h"
#include "sse2.h"

namespace quib_group_sizes {

// The fewest bytes a whole group gives: 16 literals, or 16 references of
// one unit.
constexpr std::uint32_t least_group_output = quib_format::tokens_per_group * quib_format::unit_bytes;

// Tokens, and their bytes, under one byte of a flag word.
constexpr std::uint32_t tokens_per_flag_byte = 8;
constexpr std::uint32_t half_group_bytes = tokens_per_flag_byte * quib_format::token_bytes;

// For each flag byte, a mask over the 16 bytes of its 8 tokens that keeps
// the length field (the low 4 bits of the second byte) of each reference
// and nothing of a literal. The byte's high bit is its first token's.
struct field_masks {
    alignas(16) std::uint8_t of[256][half_group_bytes];
};
constexpr field_masks make_field_masks() {
    field_masks m{};
    for (std::uint32_t flags = 0; flags < 256; ++flags) {
        for (std::uint32_t token = 0; token < tokens_per_flag_byte; ++token) {
            const bool reference = (flags >> (tokens_per_flag_byte - 1 - token) & 1) != 0;
            m.of[flags][token * quib_format::token_bytes + 1] =
                reference ? static_cast<std::uint8_t>(quib_format::max_length_units - 1) : 0;
        }
    }
    return m;
}
inline constexpr field_masks reference_fields = make_field_masks();

// The output bytes of the whole groups from *at on: as many as lie before
// end, but no more than groups of them. *at moves past the groups counted.
inline std::uint64_t count_bytes(const std::uint8_t** at, const std::uint8_t* end, std::uint64_t groups) {
    using namespace quib_format;
    const std::uint8_t* p = *at;
    const std::uint64_t whole = static_cast<std::uint64_t>(end - p) / max_group_input;
    if (groups > whole) groups = whole;
    std::uint64_t fields = 0;  // the length fields of all the references counted
#if QUIB_HAVE_SSE2
    // Each half's fields masked, the halves added byte by byte (two fields
    // of 4 bits fit a byte), and the bytes summed by the byte-difference
    // sum against zero.
    __m128i sums = _mm_setzero_si128();
    for (std::uint64_t g = 0; g < groups; ++g, p += max_group_input) {
        const __m128i first = _mm_and_si128(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + flag_word_bytes)),
            _mm_load_si128(reinterpret_cast<const __m128i*>(reference_fields.of[p[0]])));
        const __m128i second = _mm_and_si128(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + flag_word_bytes + half_group_bytes)),
            _mm_load_si128(reinterpret_cast<const __m128i*>(reference_fields.of[p[1]])));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_add_epi8(first, second), _mm_setzero_si128()));
    }
    std::uint64_t halves[2];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), sums);
    fields = halves[0] + halves[1];
#else
    for (std::uint64_t g = 0; g < groups; ++g, p += max_group_input) {
        for (std::uint32_t k = 0; k < half_group_bytes; ++k) {
            fields += (p[flag_word_bytes + k] & reference_fields.of[p[0]][k]) +
                      (p[flag_word_bytes + half_group_bytes + k] & reference_fields.of[p[1]][k]);
        }
    }
#endif
    *at = p;
    return (groups * tokens_per_group + fields) * unit_bytes;
}

}  // namespace quib_group_sizes
