// SPDX-License-Identifier: MIT
#include "parallel_parse.h"

#include <cstring>

#include "check.h"
#include "match_finder.h"

using namespace quib_format;
using namespace quib_match;
using namespace quib_group_writer;

namespace quib_parallel {

void find_matches(const input_window& in, std::uint32_t begin, std::uint32_t end, void* work,
                  std::uint16_t* tokens, bool continues, unsigned level) {
    const match_finder finder = continues ? finder_at(work) : reset_finder(work);
    const unit_view view{in.bytes, in.first};
    const std::uint32_t units = in.total_units;
    const std::uint32_t warm_from = begin > warm_up_units ? begin - warm_up_units : 0;
    if (level < best_level) {
        // Whole blocks, each parsed afresh: every position goes into its
        // chain, the parse's stops get their tokens (a literal's is 0).
        QUIB_ASSERT(begin % block_units == 0);
        if (!continues) chain_warm_up(view, units, warm_from, begin, finder, level);
        chain_parse(view, units, begin, end, finder, level,
                    [&](std::uint32_t p, std::uint16_t token) { tokens[p - begin] = token; });
        return;
    }
    if (!continues) {
        // Positions before the part, only to fill the trees as the
        // whole-input finder has them.
        for (std::uint32_t q = warm_from; q < begin; ++q) {
            if (q + 1 < units) find_and_insert(view, units, q, finder);
        }
    }
    for (std::uint32_t p = begin; p < end; ++p) {
        // As in quib_encode: the last unit has no match worth having.
        const match m = p + 1 < units ? find_and_insert(view, units, p, finder) : match{0, 0};
        tokens[p - begin] =
            m.length >= min_match_units ? reference_token(m.distance, m.length) : std::uint16_t{0};
    }
}

std::size_t walk(const input_window& in, const std::uint16_t* tokens, std::uint32_t tokens_begin,
                 std::uint32_t end, std::uint32_t* position, group_writer& writer, std::uint8_t* out) {
    const unit_view view{in.bytes, in.first};
    std::size_t written = 0;
    std::uint32_t p = *position;
    group_in_locals group(writer);
    // Literal or reference is as good as random to a branch predictor, so
    // the token's bytes are chosen without a branch: a reference's in
    // stream order (big-endian on every host), or the unit itself. A literal's token is 0, so the
    // step is its length field plus one either way.
    while (p < end) {
        const std::uint32_t token = tokens[p - tokens_begin];
        const std::uint32_t reference = token != 0;
        std::uint16_t literal;
        std::memcpy(&literal, view.at(p), 2);
        const std::uint16_t in_order = in_stream_order(static_cast<std::uint16_t>(token));
        written += group.add(reference, reference ? in_order : literal, out + written);
        p += reference_length_units(token);
    }
    group.put_back();
    *position = p;
    return written;
}

std::size_t parse_into_stream(const input_window& in, std::uint32_t begin, std::uint32_t end, void* work,
                              bool continues, unsigned level, group_writer& writer, std::uint8_t* out) {
    QUIB_ASSERT(level < best_level && begin % block_units == 0);
    const match_finder finder = continues ? finder_at(work) : reset_finder(work);
    const unit_view view{in.bytes, in.first};
    const std::uint32_t units = in.total_units;
    if (!continues) chain_warm_up(view, units, begin > warm_up_units ? begin - warm_up_units : 0, begin, finder, level);
    std::size_t written = 0;
    group_in_locals group(writer);
    chain_parse(view, units, begin, end, finder, level, [&](std::uint32_t p, std::uint16_t token) {
        std::uint16_t literal;
        std::memcpy(&literal, view.at(p), 2);
        const std::uint32_t reference = token != 0;
        written += group.add(reference, reference ? in_stream_order(token) : literal, out + written);
    });
    group.put_back();
    return written;
}

}  // namespace quib_parallel
