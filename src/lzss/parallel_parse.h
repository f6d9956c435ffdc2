// SPDX-License-Identifier: MIT
// The parse of quib_encode split so that threads can share it. Every unit
// position goes into the match finder once, in order, whatever the parse
// takes, so the longest match at each position depends on the input alone:
// the finder's trees hold, per string, its newest position in the window,
// in the one order a tree with newer nodes above older ones allows. A
// finder started 4096 units before a part (the farthest a match reaches,
// and one more) therefore finds at every position of the part what the
// whole-input finder finds. Threads find the matches of their parts side
// by side; one walk then takes them in order, which is cheap.
//
// Internal to quib-pack for now; not part of the library's API.
#pragma once

#include <cstddef>
#include <cstdint>

#include "group_writer.h"

namespace quib_parallel {

// Units of input a part must see before its first position.
constexpr std::uint32_t warm_up_units = 4096;
// Units of input past a part's last position that its matches may read.
constexpr std::uint32_t lookahead_units = 32;

// The input as the walk and the finders see it: units [first, first +
// bytes_len / 2) at bytes, of an input of total_units units in all (or
// more, when its end has not been read yet: then every position looked at
// has lookahead_units after it).
struct input_window {
    const std::uint8_t* bytes;
    std::uint32_t first;
    std::uint32_t total_units;
};

// A round's tokens as the finders leave them for the walk, for positions
// from first (a multiple of quib_match::block_units) on. At the best level,
// tokens[p - first] is the reference token of the longest match at p, or 0
// when there is none worth taking (under 2 units). Below it, the tokens of
// each block's parse (the blocks of match_finder.h) in order from the
// block's first slot, as the stream has them (a literal as its unit's
// bytes, a reference in stream order), counts[b] of them in block b from
// first; bit 15 - i % 16 of flags[b * block_units / 16 + i / 16] is
// set when the block's token i is a reference. Then the walk adds whole
// groups at a time, a copy and a flag word, rather than token by token.
struct round_tokens {
    std::uint16_t* tokens;  // a slot per position
    std::uint16_t* flags;   // block_units / 16 per block, and one more
    std::uint32_t* counts;  // one per block
    std::uint32_t first;
};

// Slots of a round of `units` positions for flags and for counts.
std::size_t flag_words_for(std::uint32_t units);
std::size_t counts_for(std::uint32_t units);

// Finds the matches of the positions [begin, end) into store (see
// round_tokens; at a level below the best, begin is a block's start, and
// end one or the input's end). in must hold the units from max(0, begin -
// warm_up_units) to min(total_units, end + lookahead_units). work is a
// finder's memory (quib_match::finder_work_bytes); with continues, it
// holds the finder as the call that ended at begin left it, and the
// warm-up is skipped. level is the finder's (match_finder.h).
void find_matches(const input_window& in, std::uint32_t begin, std::uint32_t end, void* work,
                  const round_tokens& store, bool continues, unsigned level);

// Walks the parse from *position while it is before end, with store's
// tokens found for every position walked, adding each token to the group
// writer and every completed group to out (room for 17/16 of the walked
// input, plus a group). Returns the bytes written to out; *position may
// end past end, in the middle of the next range, where the walk goes on.
// At the best level the walk takes, of the parses with the fewest tokens,
// one with the fewest references; below it, the blocks' tokens as they
// stand (and *position ends at end).
std::size_t walk(const input_window& in, const round_tokens& store, std::uint32_t end, std::uint32_t* position,
                 unsigned level, quib_group_writer::group_writer& writer, std::uint8_t* out);

// For one thread at a level below the best (match_finder.h): the parse of
// [begin, end), a multiple of block_units from begin, found and added to
// the stream at once, without the tokens in between, as find_matches and
// walk would make it together. Needs what find_matches needs of in and
// work; returns the bytes written to out (room as for walk).
std::size_t parse_into_stream(const input_window& in, std::uint32_t begin, std::uint32_t end, void* work,
                              bool continues, unsigned level, quib_group_writer::group_writer& writer,
                              std::uint8_t* out);

}  // namespace quib_parallel
