// SPDX-License-Identifier: MIT
#include "greedy_encode.h"

namespace {

// Units are big-endian: bytes 12 34 read as 0x1234. u must be below in.size() / 2.
std::uint32_t unit_at(const std::vector<std::uint8_t>& in, std::size_t u) {
    return std::uint32_t{in[2 * u]} << 8 | in[2 * u + 1];
}

}  // namespace

std::vector<std::uint8_t> greedy_encode(const std::vector<std::uint8_t>& input) {
    const std::size_t units = input.size() / 2;
    // Latest position for each 16-bit hash; all ones means none yet.
    std::vector<std::uint32_t> last(1u << 16, 0xFFFFFFFFu);
    // Written by index into room for the worst case: every unit a literal.
    std::vector<std::uint8_t> out(input.size() + 2 * (input.size() / 32 + 1) + 2);
    std::size_t length_out = 0;
    auto put = [&](std::uint8_t b) { out[length_out++] = b; };
    std::size_t flag_at = 0;
    // Starting full makes the first token open a group.
    unsigned in_group = 16;
    auto begin_token = [&](bool reference) {
        if (in_group == 16) {
            // The flag word is reserved ahead of its 16 tokens and filled in as they arrive.
            flag_at = length_out;
            put(0);
            put(0);
            in_group = 0;
        }
        // Highest bit first: token 9, counted from 0, sets 0x40 in the second byte.
        if (reference) out[flag_at + in_group / 8] |= static_cast<std::uint8_t>(0x80 >> (in_group % 8));
        ++in_group;
    };
    for (std::size_t p = 0; p < units;) {
        std::size_t length = 0;
        std::size_t distance = 0;
        if (p + 1 < units) {
            // The product wraps at 32 bits and its top 16 are kept. Different pairs can collide,
            // so the match is compared from its first unit.
            const std::uint32_t key = (unit_at(input, p) << 16 | unit_at(input, p + 1)) * 2654435761u >> 16;
            const std::uint32_t candidate = last[key];
            last[key] = static_cast<std::uint32_t>(p);
            if (candidate != 0xFFFFFFFFu && p - candidate <= 4095) {
                while (length < 16 && p + length < units &&
                       unit_at(input, candidate + length) == unit_at(input, p + length)) {
                    ++length;
                }
                distance = p - candidate;
            }
        }
        if (length >= 2) {
            begin_token(true);
            // Distance takes 12 bits, length less one takes 4: distance 5 and length 3 give
            // 0x0052.
            const std::size_t token = distance << 4 | (length - 1);
            put(static_cast<std::uint8_t>(token >> 8));
            put(static_cast<std::uint8_t>(token));
            p += length;
        } else {
            begin_token(false);
            put(input[2 * p]);
            put(input[2 * p + 1]);
            ++p;
        }
    }
    // An odd last byte becomes a literal of one byte.
    if (input.size() % 2 != 0) {
        begin_token(false);
        put(input.back());
    }
    if (length_out == 0) length_out = 2;  // one empty flag word
    out.resize(length_out);
    return out;
}
