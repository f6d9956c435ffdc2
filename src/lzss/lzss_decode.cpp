// Two loops. The fast loop decodes whole groups while both buffers have a
// margin left that no group can cross, so it tests no bound per byte and
// copies in wide blocks that may store past the token they belong to. The
// tail loop finishes byte by byte, testing every bound, as the format
// describes it.
#include <bit>
#include <cstring>

#include "lzss.h"
#include "lzss_format.h"

using namespace lzss_format;

namespace {

// Every wide store in the fast loop covers 32 bytes from the current output
// position (a literal run or a copy, whatever its real length), and every
// wide load of literals reads 32 stream bytes from the current position.
constexpr std::uint32_t wide_bytes = 32;
static_assert(wide_bytes >= max_copy_bytes && wide_bytes >= tokens_per_group * token_bytes);

// A group reads at most max_group_input bytes; a literal run may start at
// the group's very end and then loads wide_bytes from there.
constexpr std::uint32_t fast_src_margin = max_group_input + wide_bytes;
// A group writes at most max_group_output bytes; a wide store may start at
// the group's very end.
constexpr std::uint32_t fast_dst_margin = max_group_output + wide_bytes;

std::uint32_t load_be16(const std::uint8_t* p) { return std::uint32_t{p[0]} << 8 | p[1]; }

template <std::size_t n>
void copy(std::uint8_t* to, const std::uint8_t* from) {
    std::memcpy(to, from, n);
}

// Writes 32 bytes at out as a byte-by-byte copy from distance bytes back
// would (2 <= distance), reading only bytes before out or already stored.
void copy_back_32(std::uint8_t* out, std::uint32_t distance) {
    const std::uint8_t* from = out - distance;
    if (distance >= 16) {
        // The second half may read the first: it is stored by then.
        copy<16>(out, from);
        copy<16>(out + 16, from + 16);
    } else if (distance >= 8) {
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
        std::memcpy(out, &pattern, 8);
        std::memcpy(out + 8, &pattern, 8);
        std::memcpy(out + 16, &pattern, 8);
        std::memcpy(out + 24, &pattern, 8);
    }
}

}  // namespace

std::uint32_t lzss_decode(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t src_len,
                          std::uint32_t dst_len) {
    std::uint32_t i = 0;
    std::uint32_t j = 0;

    while (src_len - i >= fast_src_margin && dst_len - j >= fast_dst_margin) {
        // The 16 flag bits on top, and a sentinel bit under them that
        // surfaces once all 16 tokens are consumed.
        std::uint32_t bits = load_be16(src + i) << 16 | 0x8000u;
        i += flag_word_bytes;
        for (;;) {
            // All literals up to the next reference, as one wide copy: a flag
            // word of zeros is 32 literal bytes in one step.
            const std::uint32_t literals = static_cast<std::uint32_t>(std::countl_zero(bits));
            copy<wide_bytes>(dst + j, src + i);
            i += literals * token_bytes;
            j += literals * token_bytes;
            bits <<= literals;
            if (bits == 0x80000000u) break;  // only the sentinel is left
            bits <<= 1;

            const std::uint32_t token = load_be16(src + i);
            i += token_bytes;
            const std::uint32_t distance = (token >> length_bits) * unit_bytes;
            const std::uint32_t length = ((token & (max_length_units - 1)) + 1) * unit_bytes;
            if (distance == 0) {
                // The wide stores may have left other bytes here: zeros must
                // be written, not assumed.
                std::memset(dst + j, 0, wide_bytes);
            } else if (distance > j) {
                return j;  // reaches before the output: corrupt stream
            } else {
                copy_back_32(dst + j, distance);
            }
            j += length;
        }
    }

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
