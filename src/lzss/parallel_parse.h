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

// For each position p in [begin, end) writes to tokens[p - begin] the
// reference token of the longest match there, or 0 when there is none
// worth taking (under 2 units). in must hold the units from
// max(0, begin - warm_up_units) to min(total_units, end + lookahead_units).
// work is a finder's memory (quib_match::finder_work_bytes); with
// continues, it holds the finder as the call that ended at begin left it,
// and the warm-up is skipped. level is the finder's (match_finder.h).
void find_matches(const input_window& in, std::uint32_t begin, std::uint32_t end, void* work,
                  std::uint16_t* tokens, bool continues, unsigned level);

// Walks the parse from *position while it is before end, with tokens[p -
// tokens_begin] the match at p, adding each token to the group writer
// and every completed group to out (room for 17/16 of the walked input,
// plus a group). Returns the bytes written to out; *position may end past
// end, in the middle of the next range, where the walk goes on. At the
// best level, tokens has the longest match at every position, and the
// walk takes, of the parses with the fewest tokens, one with the fewest
// references; below it, the tokens at the parse's stops as they stand.
std::size_t walk(const input_window& in, const std::uint16_t* tokens, std::uint32_t tokens_begin,
                 std::uint32_t end, std::uint32_t* position, unsigned level,
                 quib_group_writer::group_writer& writer, std::uint8_t* out);

// For one thread at a level below the best (match_finder.h): the parse of
// [begin, end), a multiple of block_units from begin, found and added to
// the stream at once, without the tokens in between, as find_matches and
// walk would make it together. Needs what find_matches needs of in and
// work; returns the bytes written to out (room as for walk).
std::size_t parse_into_stream(const input_window& in, std::uint32_t begin, std::uint32_t end, void* work,
                              bool continues, unsigned level, quib_group_writer::group_writer& writer,
                              std::uint8_t* out);

}  // namespace quib_parallel
