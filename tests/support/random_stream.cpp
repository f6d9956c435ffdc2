// SPDX-License-Identifier: MIT
#include "random_stream.h"

#include <algorithm>

std::vector<std::uint8_t> random_stream(std::mt19937& rng, std::size_t tokens, const stream_shape& shape) {
    std::vector<std::uint8_t> s;
    std::uint64_t produced = 0;
    // Tokens come in whole groups of 16, so the count is rounded up: 17 gives 32.
    for (std::size_t t = 0; t < tokens; t += 16) {
        // The flags are known only after the group's tokens, so two bytes are held here and filled
        // in below. An index stays valid when s reallocates.
        const std::size_t flag_at = s.size();
        s.insert(s.end(), {0, 0});
        unsigned flags = 0;
        // Some groups are all literals or all references, to take those paths whole.
        const unsigned kind = rng() % 8;
        for (unsigned k = 0; k < 16; ++k) {
            const bool reference =
                kind == 0 ? false : kind == 1 ? true : rng() % 100 < shape.reference_percent;
            if (!reference) {
                s.push_back(static_cast<std::uint8_t>(rng()));
                s.push_back(static_cast<std::uint8_t>(rng()));
                produced += 2;
                continue;
            }
            flags |= 0x8000u >> k;
            unsigned distance_units;
            if (rng() % 100 < shape.wild_percent) {
                distance_units = rng() % 4096;
            } else {
                // produced counts bytes and distances count 2-byte units. The cap is inclusive, so
                // with 10 bytes produced the distance is at most 5, and with none it is 0.
                const std::uint64_t reachable = produced / 2;
                const unsigned cap = static_cast<unsigned>(
                    std::min<std::uint64_t>(reachable, shape.max_short_units));
                distance_units = rng() % (cap + 1);
            }
            const unsigned length_field = rng() % 16;
            // Distance 3 with length field 2 gives 0x0032: copy 6 bytes from 6 bytes back.
            const unsigned token = distance_units << 4 | length_field;
            s.push_back(static_cast<std::uint8_t>(token >> 8));
            s.push_back(static_cast<std::uint8_t>(token));
            produced += 2 * (length_field + 1);
        }
        s[flag_at] = static_cast<std::uint8_t>(flags >> 8);
        s[flag_at + 1] = static_cast<std::uint8_t>(flags);
    }
    return s;
}

