// Two loops. The fast loop (decode_groups.h) decodes whole groups while both
// buffers have a margin left that no group can cross. The tail loop
// finishes byte by byte, testing every bound, as the format describes it.
#include <cstddef>
#include <cstdint>
#include "decode_groups.h"
#include "quib/lzss.h"

using namespace lzss_format;

std::uint32_t lzss_decode(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t src_len,
                          std::uint32_t dst_len) {
    const std::uint8_t* in = src;
    std::uint8_t* out = dst;
    const bool intact = lzss_fast::decode_groups(&in, src + src_len, &out, dst + dst_len, dst);
    std::uint32_t i = static_cast<std::uint32_t>(in - src);
    std::uint32_t j = static_cast<std::uint32_t>(out - dst);
    if (!intact) return j;

    // Every store is followed by the test for a full output, which only
    // works if there is room for the first one.
    if (j >= dst_len) return j;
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
                const std::uint32_t distance = (token >> length_bits) * unit_bytes;
                const std::uint32_t length = ((token & (max_length_units - 1)) + 1) * unit_bytes;
                if (distance > j) return j;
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
