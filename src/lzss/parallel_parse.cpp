// SPDX-License-Identifier: MIT
#include "parallel_parse.h"

#include <algorithm>
#include <cstring>

#include "check.h"
#include "match_finder.h"

using namespace quib_format;
using namespace quib_match;
using namespace quib_group_writer;

namespace quib_parallel {

namespace {

constexpr std::uint32_t flag_words_per_block = block_units / tokens_per_group;
static_assert(block_units % tokens_per_group == 0);

// Below the best level: each block's parse into store, as round_tokens
// says, the flag bits of the current group gathered in a register.
void find_stops(const unit_view& view, std::uint32_t units, std::uint32_t begin, std::uint32_t end,
                const match_finder& finder, const round_tokens& store, unsigned level) {
    QUIB_ASSERT(begin % block_units == 0 && store.first % block_units == 0);
    std::uint32_t block = begin;
    std::uint16_t* slots = store.tokens + (begin - store.first);
    std::uint16_t* flags = store.flags + (begin - store.first) / tokens_per_group;
    std::uint32_t count = 0;
    std::uint32_t bits = 0;
    const auto close_block = [&] {
        const std::uint32_t open = count % tokens_per_group;
        if (open != 0) flags[count / tokens_per_group] = static_cast<std::uint16_t>(bits << (tokens_per_group - open));
        store.counts[(block - store.first) / block_units] = count;
    };
    chain_parse(view, units, begin, end, finder, level, [&](std::uint32_t p, std::uint16_t token) {
        if (p - block >= block_units) {
            // The next block's first stop: every block starts with one.
            close_block();
            block += block_units;
            slots += block_units;
            flags += flag_words_per_block;
            count = 0;
        }
        std::uint16_t literal;
        std::memcpy(&literal, view.at(p), 2);
        const std::uint32_t reference = token != 0;
        slots[count] = reference ? in_stream_order(token) : literal;
        bits = bits << 1 | reference;
        if (++count % tokens_per_group == 0) flags[count / tokens_per_group - 1] = static_cast<std::uint16_t>(bits);
    });
    if (end > begin) close_block();
}

}  // namespace

std::size_t flag_words_for(std::uint32_t units) {
    return (std::size_t{units} + block_units - 1) / block_units * flag_words_per_block + 1;
}

std::size_t counts_for(std::uint32_t units) { return (std::size_t{units} + block_units - 1) / block_units; }

void find_matches(const input_window& in, std::uint32_t begin, std::uint32_t end, void* work,
                  const round_tokens& store, bool continues, unsigned level) {
    const match_finder finder = continues ? finder_at(work) : reset_finder(work);
    const unit_view view{in.bytes, in.first};
    const std::uint32_t units = in.total_units;
    const std::uint32_t warm_from = begin > warm_up_units ? begin - warm_up_units : 0;
    if (level < best_level) {
        // Whole blocks, each parsed afresh: every position goes into its
        // chain, the parse's stops give the block's tokens.
        if (!continues) chain_warm_up(view, units, warm_from, begin, finder, level);
        find_stops(view, units, begin, end, finder, store, level);
        return;
    }
    std::uint16_t* const tokens = store.tokens + (begin - store.first);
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

namespace {

// Many parses have the fewest tokens. The decoder's time goes mostly to
// references (each is a turn of its loop; a run of literals is one wide
// copy with no turn of its own), so of those parses the walk takes one
// with the fewest references: cell by cell, block_units of positions, the
// cheapest path from the cell's first stop to the last stop of the
// longest-match parse at or before the cell's end, then that parse's step
// across the end. Both parses have the same tokens up to that stop (no
// path to it has fewer, or the longest-match parse would not be the
// fewest), so the stream's size stays the smallest. The cells are the
// input's, not a round's: every thread count walks the same ones.
constexpr std::uint32_t cell_units = block_units;

// A path's cost, compared as one number: its tokens, then its references.
constexpr std::uint32_t token_cost = 1u << 12;
constexpr std::uint32_t reference_cost = 1;
static_assert(token_cost > cell_units * reference_cost && std::uint64_t{token_cost} * (cell_units + 1) <= 0xFFFFFFFFu);

struct cell_plan {
    std::uint32_t cost[cell_units + 1];  // of the cheapest path from each position to the cell's stop
    std::uint8_t step[cell_units];       // its first step, in units (1: a literal)
};

// Plans the steps from the first of tokens to units later, where the
// longest-match parse stops. A step from q may be a literal or any match
// up to the longest there (every shorter one is a prefix of it), but two
// are enough to compare. Along the cell neither the fewest tokens to its
// stop nor, among paths with that many, the fewest references increase
// from one position to the next: a path from q has a counterpart from
// q + 1 with no more of either (a match one unit shorter, a literal for
// one of two units, nothing for a literal), ending where it ends. So of
// the matches from q, the longest leaves the fewest of both, and the
// literal is the only other step worth taking.
void plan_cell(const std::uint16_t* tokens, std::uint32_t units, cell_plan& plan) {
    std::uint32_t* const cost = plan.cost;
    cost[units] = 0;
    // A literal's token gives a step of 1, whose cost as a match is more
    // than as a literal: no test is needed for it. Only the last positions
    // have a longest match that would pass the stop. The cost just worked
    // out stays in a register for the next position's literal.
    std::uint32_t after = 0;  // cost[q + 1]
    const auto plan_at = [&](std::uint32_t q, std::uint32_t longest) {
        const std::uint32_t match = cost[q + longest] + reference_cost;
        const bool take_literal = after < match;
        after = (take_literal ? after : match) + token_cost;
        cost[q] = after;
        plan.step[q] = static_cast<std::uint8_t>(take_literal ? 1 : longest);
    };
    const std::uint32_t uncapped = units > max_length_units ? units - max_length_units : 0;
    for (std::uint32_t q = units; q-- > uncapped;) {
        plan_at(q, std::min(reference_length_units(tokens[q]), units - q));
    }
    for (std::uint32_t q = uncapped; q-- > 0;) plan_at(q, reference_length_units(tokens[q]));
}

}  // namespace

std::size_t walk(const input_window& in, const round_tokens& store, std::uint32_t end, std::uint32_t* position,
                 unsigned level, group_writer& writer, std::uint8_t* out) {
    const unit_view view{in.bytes, in.first};
    std::uint32_t p = *position;
    group_in_locals group(writer, out);
    if (level < best_level) {
        // Each block's tokens as they stand, whole groups at a time.
        QUIB_ASSERT(p % block_units == 0);
        for (; p < end; p = std::min(end, p + block_units)) {
            const std::uint32_t offset = p - store.first;
            group.add_run(store.tokens + offset, store.flags + offset / tokens_per_group,
                          store.counts[offset / block_units]);
        }
        group.put_back();
        *position = p;
        return group.written();
    }
    const std::uint16_t* const tokens = store.tokens;
    const std::uint32_t tokens_begin = store.first;
    const auto longest_step = [&](std::uint32_t q) { return reference_length_units(tokens[q - tokens_begin]); };
    // A step of `units` from q: the unit itself (a literal, one unit), or
    // a reference from the match's distance. Which is as good as random to
    // a branch predictor, so the token's bytes are chosen without a
    // branch: a reference's in stream order (big-endian on every host), or
    // the unit itself.
    const auto add_step = [&](std::uint32_t q, std::uint32_t units) {
        const std::uint32_t reference = units != 1;
        std::uint16_t literal;
        std::memcpy(&literal, view.at(q), 2);
        const auto token =
            static_cast<std::uint16_t>((tokens[q - tokens_begin] & ~(max_length_units - 1)) | (units - 1));
        group.add(reference, reference ? in_stream_order(token) : literal);
    };
    cell_plan plan;
    while (p < end) {
        const std::uint32_t cell_end = std::min(end, (p / cell_units + 1) * cell_units);
        std::uint32_t stop = p;
        while (stop < cell_end && stop + longest_step(stop) <= cell_end) stop += longest_step(stop);
        plan_cell(tokens + (p - tokens_begin), stop - p, plan);
        for (std::uint32_t q = p; q < stop; q += plan.step[q - p]) add_step(q, plan.step[q - p]);
        p = stop;
        if (p < cell_end) {
            add_step(p, longest_step(p));
            p += longest_step(p);
        }
    }
    group.put_back();
    *position = p;
    return group.written();
}

std::size_t parse_into_stream(const input_window& in, std::uint32_t begin, std::uint32_t end, void* work,
                              bool continues, unsigned level, group_writer& writer, std::uint8_t* out) {
    QUIB_ASSERT(level < best_level && begin % block_units == 0);
    const match_finder finder = continues ? finder_at(work) : reset_finder(work);
    const unit_view view{in.bytes, in.first};
    const std::uint32_t units = in.total_units;
    if (!continues) chain_warm_up(view, units, begin > warm_up_units ? begin - warm_up_units : 0, begin, finder, level);
    group_in_locals group(writer, out);
    chain_parse(view, units, begin, end, finder, level, [&](std::uint32_t p, std::uint16_t token) {
        std::uint16_t literal;
        std::memcpy(&literal, view.at(p), 2);
        const std::uint32_t reference = token != 0;
        group.add(reference, reference ? in_stream_order(token) : literal);
    });
    group.put_back();
    return group.written();
}

}  // namespace quib_parallel
