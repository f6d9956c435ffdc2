// SPDX-License-Identifier: MIT
// The short-distance copies of the fast decoder loop: distances under 16,
// where the copy overlaps the bytes it writes and repeats a pattern. Each
// writes exactly 32 bytes at out, whatever the token's real length: the
// bytes a byte-by-byte copy from distance bytes back would give. The caller
// guarantees the 32 bytes of room and that the distance stays inside the
// output.
#pragma once

#include <cstdint>
#include <cstring>

#include "sse2.h"

namespace quib_copy_back {

template <std::size_t n>
inline void copy(std::uint8_t* to, const std::uint8_t* from) {
    std::memcpy(to, from, n);
}

#if QUIB_HAVE_SSE2
// Distances under 16 repeat a pattern shorter than one vector. It is built
// in a register: storing and reloading overlapping pieces would stall on
// every load that straddles a store still in flight. The one load, the 16
// bytes before out, is usually what the previous copy stored whole, so the
// store forwards it. Then blocks of 32 bytes follow from the registers
// alone, for a run of identical references. Needs 16 bytes before out.
template <int distance>
inline void copy_pattern(std::uint8_t* out, std::uint32_t blocks) {
    static_assert(distance >= 2 && distance < 16 && distance % 2 == 0);
    const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out - 16));
    // The last `distance` bytes, then zeros; each step doubles the valid
    // prefix, always by a multiple of the period.
    __m128i first = _mm_srli_si128(before, 16 - distance);
    first = _mm_or_si128(first, _mm_slli_si128(first, distance));
    if constexpr (2 * distance < 16) first = _mm_or_si128(first, _mm_slli_si128(first, 2 * distance));
    if constexpr (4 * distance < 16) first = _mm_or_si128(first, _mm_slli_si128(first, 4 * distance));

    // The second 16 bytes start at phase 16 mod distance of the first.
    constexpr int phase = 16 % distance;
    __m128i second = first;
    if constexpr (phase != 0) {
        constexpr int whole_periods = (16 - phase) / distance * distance;
        second = _mm_srli_si128(first, phase);
        second = _mm_or_si128(second, _mm_slli_si128(second, whole_periods));
    }
    for (;;) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), second);
        if (--blocks == 0) return;
        out += 32;
        // The next block starts 32 bytes on, at phase 32 mod distance: the
        // two vectors, shifted across each other by that much.
        constexpr int step = 32 % distance;
        if constexpr (step != 0) {
            first = _mm_or_si128(_mm_srli_si128(first, step), _mm_slli_si128(second, 16 - step));
            second = _mm_or_si128(_mm_srli_si128(second, step), _mm_slli_si128(first, 16 - step));
        }
    }
}
#endif

// The same for any even distance from 2 to 14, with 8-byte steps, for the
// first bytes of the output and where vectors are not at hand.
inline void copy_pattern_32_portable(std::uint8_t* out, std::uint32_t distance) {
    const std::uint8_t* from = out - distance;
    if (distance >= 8) {
        copy<8>(out, from);
        copy<8>(out + 8, from + 8);
        copy<8>(out + 16, from + 16);
        copy<8>(out + 24, from + 24);
    } else if (distance == 6) {
        // Two 4-byte steps lay down 8 bytes; 12 bytes back is then the same
        // pattern, far enough for 8-byte steps.
        copy<4>(out, from);
        copy<4>(out + 4, from + 4);
        copy<8>(out + 8, out - 4);
        copy<8>(out + 16, out + 4);
        copy<8>(out + 24, out + 12);
    } else {
        // Distance 2 or 4: the pattern fits in one 8-byte word.
        std::uint64_t pattern;
        if (distance == 2) {
            std::uint16_t pair;
            std::memcpy(&pair, from, 2);
            pattern = pair * 0x0001000100010001ull;
        } else {
            std::uint32_t quad;
            std::memcpy(&quad, from, 4);
            pattern = quad * 0x0000000100000001ull;
        }
        for (int k = 0; k < 32; k += 8) std::memcpy(out + k, &pattern, 8);
    }
}

// blocks * 32 bytes as copied from distance (2 to 14) bytes back; behind
// is how many output bytes precede out.
inline void copy_pattern(std::uint8_t* out, std::uint32_t distance, std::uint32_t behind,
                         std::uint32_t blocks) {
#if QUIB_HAVE_SSE2
    if (behind >= 16) {
        switch (distance) {
            case 2: return copy_pattern<2>(out, blocks);
            case 4: return copy_pattern<4>(out, blocks);
            case 6: return copy_pattern<6>(out, blocks);
            case 8: return copy_pattern<8>(out, blocks);
            case 10: return copy_pattern<10>(out, blocks);
            case 12: return copy_pattern<12>(out, blocks);
            case 14: return copy_pattern<14>(out, blocks);
        }
    }
#else
    (void)behind;
#endif
    for (std::uint32_t b = 0; b < blocks; ++b) copy_pattern_32_portable(out + 32 * b, distance);
}

}  // namespace quib_copy_back
