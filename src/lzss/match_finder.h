// SPDX-License-Identifier: MIT
// The encoder's match finder and parse step, shared by the whole-buffer
// and the resumable encoders.
//
// The encoder works on 16-bit units, the granularity of every token. A
// binary-tree match finder gives, at each unit position, the longest match
// (capped at 16 units) within the last 4095 units, and the parse that takes
// it has the fewest tokens. (The walk in parallel_parse.cpp takes, of the
// parses with that many, one with the fewest references; faster levels find
// their matches on hash chains instead: see Levels below.)
//
// The fewest tokens are the shortest path through the
// units when every token costs the same. Let T(q) be the fewest tokens for
// the units from q on. Any token from q has a counterpart from q + 1: a
// match of L units from distance d leaves a match of L - 1 units from the
// same distance (or one literal). So T(q + 1) <= T(q): T never increases.
// The shortest path from p is 1 + min T(p + step) over the steps on offer,
// a literal or a match of any length up to the longest, and with T never
// increasing that minimum is at the longest step.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lzss_format.h"
#include "sse2.h"

namespace quib_match {

using namespace quib_format;

// The match finder keeps one binary search tree per hash of a position's
// first two units. Each tree holds the positions still in the window,
// ordered by the (up to 16-unit) strings that start there, and is rebuilt
// at every insertion with the new position as its root, so every node is
// newer than the nodes below it: the first node found out of the window
// ends the search. The longest match with the new string lies on its
// insertion path (it is next to it in the order), so the search is exact.
// A build may take fewer hash bits (QUIB_HASH_BITS, as the fuzz build of
// the small rounds does, where a finder is reset every few hundred
// positions): the search is exact whatever the hash, so only the speed
// changes.
#ifdef QUIB_HASH_BITS
constexpr std::uint32_t hash_bits = QUIB_HASH_BITS;
#else
constexpr std::uint32_t hash_bits = 16;
#endif
constexpr std::uint32_t hash_size = 1u << hash_bits;
// Tree slots: one per position of the window, reused cyclically.
constexpr std::uint32_t window_slots = 4096;
static_assert(window_slots > max_distance_units);
constexpr std::uint32_t no_node = 0xFFFFFFFFu;

struct match_finder {
    std::uint32_t* heads;     // hash_size tree roots
    std::uint32_t* children;  // window_slots pairs: smaller, larger
};

// Bytes of a finder's memory: the tree roots, and both children of every
// window slot.
constexpr std::size_t finder_work_bytes = (std::size_t{hash_size} + 2 * window_slots) * sizeof(std::uint32_t);

// The finder kept in work (finder_work_bytes, aligned for 32-bit values).
inline match_finder finder_at(void* work) {
    auto* words = static_cast<std::uint32_t*>(work);
    return {words, words + hash_size};
}

// The finder in work with every tree empty, as an input's first position
// finds it.
inline match_finder reset_finder(void* work) {
    const match_finder finder = finder_at(work);
    std::memset(finder.heads, 0xFF, hash_size * sizeof(std::uint32_t));
    return finder;
}

struct match {
    std::uint32_t length;    // in units; under min_match_units means no usable match
    std::uint32_t distance;  // in units
};

// The input as 16-bit units: unit u is at bytes + 2 * (u - first). The
// whole-buffer encoder sees all of it (first = 0); the resumable one a
// window that slides along it.
struct unit_view {
    unit_view(const std::uint8_t* bytes, std::uint32_t first)
        : origin(reinterpret_cast<std::uintptr_t>(bytes) - std::uintptr_t{2} * first) {}

    const std::uint8_t* at(std::uint32_t unit) const {
        return reinterpret_cast<const std::uint8_t*>(origin + std::uintptr_t{2} * unit);
    }

    // Where unit 0 would be, as an address rather than a pointer (it may
    // lie outside the buffer): each lookup in the finder's inner loop is
    // then one addition. Only units inside the window are looked up.
    std::uintptr_t origin;
};

inline std::uint32_t load_unit(const unit_view& src, std::uint32_t unit) {
    const std::uint8_t* p = src.at(unit);
    return std::uint32_t{p[0]} << 8 | p[1];
}

// How many units, from len on and at most limit, agree between the strings
// at units a and b (both with limit units of input). Eight bytes at a time
// where the byte order lets the lowest differing byte be found directly.
inline std::uint32_t common_units(const unit_view& src, std::uint32_t a, std::uint32_t b,
                           std::uint32_t len, std::uint32_t limit) {
#if QUIB_HAVE_SSE2
    // A whole match's 32 bytes, both strings at once: whether the first
    // differing byte comes early or late is as good as random to a branch
    // predictor, and this form has no branch. The count from 0 is the
    // count from len, since the first len units are known to agree.
    if (limit == max_length_units) {
        const auto load = [&](std::uint32_t unit, int half) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(src.at(unit) + 16 * half));
        };
        const auto equal_low = static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(load(a, 0), load(b, 0))));
        const auto equal_high = static_cast<std::uint32_t>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(load(a, 1), load(b, 1))));
        // Bit k set when byte k differs; one beyond the 32 ends the count.
        const std::uint64_t differ = ~(std::uint64_t{equal_high} << 16 | equal_low) & 0x1FFFFFFFFull;
        return static_cast<std::uint32_t>(std::countr_zero(differ)) / unit_bytes;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        while (len + 4 <= limit) {
            std::uint64_t x;
            std::uint64_t y;
            std::memcpy(&x, src.at(a + len), 8);
            std::memcpy(&y, src.at(b + len), 8);
            if (x != y) return len + static_cast<std::uint32_t>(std::countr_zero(x ^ y)) / 16;
            len += 4;
        }
    }
    while (len < limit && load_unit(src, a + len) == load_unit(src, b + len)) ++len;
    return len;
}

// The two units at unit as one big-endian number, whatever the host's
// order: one load (and on a little-endian host one swap) rather than four.
inline std::uint32_t load_two_units(const unit_view& src, std::uint32_t unit) {
    std::uint32_t word;
    std::memcpy(&word, src.at(unit), 4);
    if constexpr (std::endian::native == std::endian::little) {
        word = (word >> 24) | (word >> 8 & 0xFF00u) | (word << 8 & 0xFF0000u) | (word << 24);
    }
    return word;
}

inline std::uint32_t hash_two_units(const unit_view& src, std::uint32_t unit) {
    return (load_two_units(src, unit) * 2654435761u) >> (32 - hash_bits);
}

// Among matches of one length, the stream is as long whichever is taken,
// but the decoder copies a source this far back (64 bytes) faster than a
// nearer one: a near source overlaps the bytes the last few tokens' wide
// stores have just written, and its loads wait for those stores. So a
// search that meets a match as long as its best, from this far back or
// more where the best is nearer, takes it; otherwise the newest stays.
// As one number to compare: twice the length, plus one when far.
constexpr std::uint32_t settled_distance_units = 32;

inline std::uint32_t match_score(std::uint32_t len, std::uint32_t distance) {
    return 2 * len + (distance >= settled_distance_units ? 1 : 0);
}

// Inserts position p (with at least two units from it) into its tree and
// returns the longest match found on the way.
inline match find_and_insert(const unit_view& src, std::uint32_t units, std::uint32_t p,
                      const match_finder& finder) {
    const std::uint32_t limit = units - p < max_length_units ? units - p : max_length_units;
    const std::uint32_t h = hash_two_units(src, p);
    std::uint32_t candidate = finder.heads[h];
    finder.heads[h] = p;

    // Where the next node larger ([0]) / smaller ([1]) than p's string
    // gets attached: indexed by the side, because which side a candidate
    // falls on is as good as random to a branch predictor.
    std::uint32_t* const root = &finder.children[2 * (p % window_slots)];
    std::uint32_t* slot[2] = {root + 1, root};
    // Every node left to visit shares at least the smaller of these with
    // p's string, so comparisons may start there.
    std::uint32_t side_len[2] = {0, 0};
    std::uint32_t best_score = 0;
    std::uint32_t best_distance = 0;

    for (;;) {
        if (candidate == no_node || p - candidate > max_distance_units) {
            *slot[1] = no_node;
            *slot[0] = no_node;
            break;
        }
        std::uint32_t* pair = &finder.children[2 * (candidate % window_slots)];
        std::uint32_t len = common_units(src, candidate, p,
                                         side_len[1] < side_len[0] ? side_len[1] : side_len[0], limit);
        const std::uint32_t score = match_score(len, p - candidate);
        if (score > best_score) {
            best_score = score;
            best_distance = p - candidate;
        }
        if (len == limit) {
            // As far as any later search can compare, the candidate equals
            // p, which is nearer: p takes its place in the tree.
            *slot[1] = pair[0];
            *slot[0] = pair[1];
            break;
        }
        // The candidate hangs from the slot on its side; that side's slot
        // moves to the candidate's child towards p, where the search goes on.
        const std::size_t smaller = load_unit(src, candidate + len) < load_unit(src, p + len);
        *slot[smaller] = candidate;
        slot[smaller] = &pair[smaller];
        side_len[smaller] = len;
        candidate = pair[smaller];
    }
    return {best_score / 2, best_distance};
}

// ---- Levels ------------------------------------------------------------
//
// best_level is the parse above: the longest match at every position, the
// fewest tokens. The levels below it look along a hash chain, newest
// first, at up to chain_depth(level) earlier positions with the same hash
// of two units, and only at the positions the parse stops at (a match's
// start, or a literal); fastest_level looks at the newest alone, and
// after many literals in a row looks at fewer of the positions that
// follow (they stay literals). Every position still goes into its chain,
// in order, so what a search finds depends on the input alone. The parse
// starts afresh at every multiple of block_units, no match crossing one,
// so the threads, which are given whole blocks, make the stream one thread
// makes.

constexpr unsigned fastest_level = 1;
constexpr unsigned best_level = 9;
constexpr std::uint32_t block_units = 2048;

constexpr std::uint32_t chain_depth(unsigned level) {
    constexpr std::uint32_t depths[best_level] = {1, 2, 4, 8, 16, 32, 64, 256, 0};
    return depths[level - 1];
}

// fastest_level's literals in a row after which it looks at every second
// position, then every third, and so on.
constexpr std::uint32_t skip_after_literals = 64;

// The level a caller's number stands for: 0 for the default (the best),
// anything past the best as the best, anything under the fastest as it.
constexpr unsigned level_for(int level) {
    if (level == 0 || level >= static_cast<int>(best_level)) return best_level;
    return level < static_cast<int>(fastest_level) ? fastest_level : static_cast<unsigned>(level);
}

// Puts position p (with at least two units from it) at the head of its
// chain. The links live where the trees' children do: a level uses one or
// the other. With links false (fastest_level, whose search looks at one
// candidate) none is kept. (Fewer heads for it, as few as stay in the
// nearest cache, made its stream 5% larger and it no faster.)
template <bool links>
inline void chain_insert(const unit_view& src, std::uint32_t p, const match_finder& finder) {
    const std::uint32_t h = hash_two_units(src, p);
    if constexpr (links) finder.children[p % window_slots] = finder.heads[h];
    finder.heads[h] = p;
}

// chain_insert for each position of [from, to) that has two units of the
// input's units: the positions a match covers, or a warm-up's.
template <bool links>
inline void chain_insert_all(const unit_view& src, std::uint32_t units, std::uint32_t from, std::uint32_t to,
                             const match_finder& finder) {
    const std::uint32_t stop = to < units ? to : units - 1;  // the last unit has no second
    for (std::uint32_t q = from; q < stop; ++q) chain_insert<links>(src, q, finder);
}

// Inserts position p into its chain and returns the longest match among
// the depth newest positions of its hash in the window.
template <bool links>
inline match chain_find_and_insert(const unit_view& src, std::uint32_t units, std::uint32_t p,
                                   const match_finder& finder, std::uint32_t depth) {
    const std::uint32_t limit = units - p < max_length_units ? units - p : max_length_units;
    const std::uint32_t h = hash_two_units(src, p);
    std::uint32_t candidate = finder.heads[h];
    finder.heads[h] = p;
    if constexpr (!links) {
        if (candidate == no_node || p - candidate > max_distance_units) return {0, 0};
        return {common_units(src, candidate, p, 0, limit), p - candidate};
    }
    finder.children[p % window_slots] = candidate;
    std::uint32_t best_score = 0;
    std::uint32_t best_distance = 0;
    for (std::uint32_t looked = 0; looked < depth; ++looked) {
        if (candidate == no_node || p - candidate > max_distance_units) break;
        const std::uint32_t len = common_units(src, candidate, p, 0, limit);
        const std::uint32_t score = match_score(len, p - candidate);
        if (score > best_score) {
            best_score = score;
            best_distance = p - candidate;
            if (len == limit) break;
        }
        candidate = finder.children[candidate % window_slots];
    }
    return {best_score / 2, best_distance};
}

// fastest_level's step from a literal at p, counted in in_a_row, the
// literals in a row before it: one, until skip_after_literals of them,
// then one more every skip_after_literals; never past the block's end.
inline std::uint32_t skip_step(std::uint32_t& in_a_row, std::uint32_t p, std::uint32_t block_end) {
    const std::uint32_t step = 1 + in_a_row++ / skip_after_literals;
    return step < block_end - p ? step : block_end - p;
}

// The fastest level's parse of a block from p while a whole match fits
// before the block's end with a unit to spare (block_end is at most the
// input's units): no length is cut, every compare is a whole match's,
// every position has two units. The exact loop in chain_parse_with goes
// on at the block's last units, step for step as this one would; literals
// carries the count of literals in a row. Returns where it stopped, with
// every position before it in the heads.
//
// Every position goes into the heads in order, so the candidate a stop
// finds is the head its hash had just before it went in: a pass over the
// next candidate_run positions takes them all first, into candidates,
// with no branch and no wait on the parse. The parse then waits on no
// hash or head, only on the compare: after a mispredicted stop (whether
// a stop is a literal or a match is as good as random to a predictor)
// it is back at the next one soonest.
constexpr std::uint32_t candidate_run = 64;
// No step leaves a run behind: a match is at most max_length_units, and a
// skip grows by one every skip_after_literals stops of a block.
static_assert(candidate_run >= max_length_units && candidate_run > 1 + block_units / skip_after_literals);

template <typename Emit>
inline std::uint32_t fastest_run(const unit_view& src, std::uint32_t units, std::uint32_t p, std::uint32_t block_end,
                                 const match_finder& finder, std::uint32_t& literals, Emit& emit) {
    if (p + max_length_units >= block_end) return p;
    const std::uint32_t fast_end = block_end - max_length_units;
    std::uint32_t candidates[candidate_run];
    std::uint32_t run_begin = p;
    std::uint32_t run_end = p;
    std::uint32_t in_a_row = literals;
    while (p < fast_end) {
        if (p >= run_end) {
            // The next run, from the last one's end: the positions a match
            // jumped past it go in too.
            run_begin = run_end;
            run_end = fast_end - run_begin < candidate_run ? fast_end : run_begin + candidate_run;
            std::uint32_t q = run_begin;
            for (; q + 2 <= run_end; q += 2) {  // two a turn: half the turns, a fifth less time
                const std::uint32_t h0 = hash_two_units(src, q);
                const std::uint32_t h1 = hash_two_units(src, q + 1);
                candidates[q - run_begin] = finder.heads[h0];
                finder.heads[h0] = q;
                candidates[q + 1 - run_begin] = finder.heads[h1];
                finder.heads[h1] = q + 1;
            }
            for (; q < run_end; ++q) {
                const std::uint32_t h = hash_two_units(src, q);
                candidates[q - run_begin] = finder.heads[h];
                finder.heads[h] = q;
            }
        }
        const std::uint32_t candidate = candidates[p - run_begin];
        // One test for both an empty head and one out of the window: an
        // empty head (no_node) is past p, so the difference is negative.
        if (std::uint64_t{p} - candidate <= max_distance_units) {
            const std::uint32_t length = common_units(src, candidate, p, 0, max_length_units);
            if (length >= min_match_units) {
                emit(p, reference_token(p - candidate, length));
                p += length;
                in_a_row = 0;
                continue;
            }
        }
        emit(p, std::uint16_t{0});
        if (in_a_row < skip_after_literals) {  // skip_step's first steps, all of one, at less cost
            ++in_a_row;
            ++p;
            continue;
        }
        const std::uint32_t step = skip_step(in_a_row, p, block_end);
        for (std::uint32_t q = p + 1; q < p + step; ++q) emit(q, std::uint16_t{0});
        p += step;
    }
    chain_insert_all<false>(src, units, run_end, p, finder);  // what the last match covered past the run
    literals = in_a_row;
    return p;
}

// The parse of a level below the best over [begin, end) of units, begin a
// multiple of block_units and end one too or the input's end, with the
// chains as the positions before begin left them: emit(p, token) for each
// token in order, token 0 for a literal.
template <bool links, typename Emit>
inline void chain_parse_with(const unit_view& src, std::uint32_t units, std::uint32_t begin, std::uint32_t end,
                             const match_finder& finder, unsigned level, Emit&& emit) {
    const std::uint32_t depth = chain_depth(level);
    // Only the fastest level looks at one candidate, and only it skips.
    constexpr bool skips = !links;
    for (std::uint32_t block = begin; block < end; block += block_units) {
        const std::uint32_t block_end = end - block < block_units ? end : block + block_units;
        std::uint32_t literals = 0;
        std::uint32_t p = block;
        if constexpr (!links) p = fastest_run(src, units, p, block_end, finder, literals, emit);
        while (p < block_end) {
            // As in the best level's parse: the last unit has no match.
            const match m = p + 1 < units ? chain_find_and_insert<links>(src, units, p, finder, depth) : match{0, 0};
            const std::uint32_t length = m.length < block_end - p ? m.length : block_end - p;
            if (length >= min_match_units) {
                emit(p, reference_token(m.distance, length));
                chain_insert_all<links>(src, units, p + 1, p + length, finder);
                p += length;
                literals = 0;
                continue;
            }
            emit(p, std::uint16_t{0});
            if constexpr (skips) {
                const std::uint32_t step = skip_step(literals, p, block_end);
                for (std::uint32_t q = p + 1; q < p + step; ++q) emit(q, std::uint16_t{0});
                chain_insert_all<links>(src, units, p + 1, p + step, finder);
                p += step;
            } else {
                ++p;
            }
        }
    }
}

template <typename Emit>
inline void chain_parse(const unit_view& src, std::uint32_t units, std::uint32_t begin, std::uint32_t end,
                        const match_finder& finder, unsigned level, Emit&& emit) {
    if (chain_depth(level) == 1) {
        chain_parse_with<false>(src, units, begin, end, finder, level, emit);
    } else {
        chain_parse_with<true>(src, units, begin, end, finder, level, emit);
    }
}

// The positions before a part, only to fill the chains as a whole-input
// parse has them at its start.
inline void chain_warm_up(const unit_view& src, std::uint32_t units, std::uint32_t from, std::uint32_t to,
                          const match_finder& finder, unsigned level) {
    if (units == 0) return;
    if (chain_depth(level) == 1) {
        chain_insert_all<false>(src, units, from, to, finder);
    } else {
        chain_insert_all<true>(src, units, from, to, finder);
    }
}

}  // namespace quib_match
