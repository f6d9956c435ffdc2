// SPDX-License-Identifier: MIT
// Two loops. The fast loop (decode_groups.h) decodes whole groups while both
// buffers have a margin left that no group can cross. The tail loop
// finishes byte by byte, testing every bound, as the format describes it.
#include <cstddef>
#include <cstdint>
#include "decode_groups.h"
#include "quib/lzss.h"

using namespace quib_format;

namespace {

// Both public forms: the count, and in *corrupt whether a reference before
// the output's start stopped it. Inlined into each, so quib_decode pays
// nothing for the reason it does not report.
inline std::uint32_t decode(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t src_len,
                            std::uint32_t dst_len, bool* corrupt) {
    *corrupt = false;
    const std::uint8_t* in = src;
    std::uint8_t* out = dst;
    const bool intact = quib_decode_groups::decode_groups(&in, src + src_len, &out, dst + dst_len, dst);
    std::uint32_t i = static_cast<std::uint32_t>(in - src);
    std::uint32_t j = static_cast<std::uint32_t>(out - dst);
    if (!intact) {
        *corrupt = true;
        return j;
    }

    // Every store is followed by the test for a full output, which only
    // works if there is room for the first one.
    if (j >= dst_len) return j;
    for (;;) {
        if (i >= src_len) return j;
        const std::uint32_t high = src[i++];
        if (i >= src_len) return j;
        std::uint32_t flags = flag_register(high, src[i++]);
        for (; (flags & flag_counter) != 0; flags <<= 1) {
            if (flags & current_flag) {
                if (i >= src_len) return j;
                std::uint32_t token = std::uint32_t{src[i++]} << 8;
                if (i >= src_len) return j;
                token |= src[i++];
                const std::uint32_t distance = reference_distance_bytes(token);
                const std::uint32_t length = reference_length_bytes(token);
                if (distance > j) {
                    *corrupt = true;
                    return j;
                }
                // Byte by byte, front to back: an overlapping copy reads what
                // it has just written. Distance 0 gives zeros.
                for (std::uint32_t k = 0; k < length; ++k) {
                    dst[j] = distance == 0 ? 0 : dst[j - distance];
                    if (++j >= dst_len) return j;
                }
            } else {
                if (i >= src_len) return j;
                dst[j] = src[i++];
                if (++j >= dst_len) return j;
                if (i >= src_len) return j;
                dst[j] = src[i++];
                if (++j >= dst_len) return j;
            }
        }
    }
}

}  // namespace

std::uint32_t quib_decode(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t src_len,
                          std::uint32_t dst_len) {
    bool corrupt;
    return decode(src, dst, src_len, dst_len, &corrupt);
}

quib_status quib_decode_status(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t src_len,
                               std::uint32_t dst_len, std::uint32_t* produced) {
    bool corrupt;
    *produced = decode(src, dst, src_len, dst_len, &corrupt);
    if (*produced == dst_len) return quib_ok;
    return corrupt ? quib_corrupt : quib_truncated;
}
