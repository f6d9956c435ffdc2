// SPDX-License-Identifier: MIT
#include "reference_decode.h"

std::uint32_t reference_decode(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t src_len,
                               std::uint32_t dst_len) {
    std::uint32_t i = 0;
    std::uint32_t j = 0;
    // Every store below is followed by the test for a full output, which
    // only works if there is room for the first one.
    if (dst_len == 0) return 0;
    for (;;) {
        if (i >= src_len) return j;
        std::uint32_t flags = std::uint32_t{src[i++]} << 24;
        if (i >= src_len) return j;
        flags |= std::uint32_t{src[i++]} << 16;
        // The low half counts the tokens of the group: after 16 shifts it is 0.
        flags |= 0xFFFF;
        for (; (flags & 0xFFFF) != 0; flags <<= 1) {
            if (flags & 0x80000000u) {
                if (i >= src_len) return j;
                std::uint32_t token = std::uint32_t{src[i++]} << 8;
                if (i >= src_len) return j;
                token |= src[i++];
                const std::uint32_t distance = (token >> 4) * 2;
                const std::uint32_t count = (token & 0x0F) * 2 + 2;
                if (distance > j) return j;  // reaches before the output
                std::uint32_t from = j - distance;
                // Byte by byte, front to back: an overlapping copy reads
                // what it has just written.
                for (std::uint32_t k = 0; k < count; ++k) {
                    dst[j++] = dst[from++];
                    if (j >= dst_len) return j;
                }
            } else {
                if (i >= src_len) return j;
                dst[j++] = src[i++];
                if (j >= dst_len) return j;
                if (i >= src_len) return j;
                dst[j++] = src[i++];
                if (j >= dst_len) return j;
            }
        }
    }
}
