// SPDX-License-Identifier: MIT
// The rounds of a threaded encode, shared by quib_encode_parallel and the
// resumable parallel encoder. A round is a run of unit positions whose
// matches the threads find side by side (parallel_parse.h). While they
// find a round's, job 0 first walks the round before it into the stream
// and then does whatever the form needs meanwhile (the resumable encoder
// takes in the next round's input), so the walk costs no thread time of
// its own. A round's positions are cut into one stripe of consecutive
// positions per job. A job takes its own stripe front to back in small
// chunks, going on each time with its finder where the last chunk left
// it; once its stripe is done it takes the back half of what is left of
// another's, so that a slow stripe holds up no one and a finder warms up
// once per such move rather than once per chunk.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "group_writer.h"
#include "parallel_parse.h"
#include "quib/lzss.h"

namespace quib_parallel {

// Units each job finds matches for in a round: 512 KiB of input. A fuzz
// build takes far fewer (QUIB_PART_UNITS), so that inputs of a few
// kilobytes cross many rounds and the switches between the buffers; the
// stream is the same whatever the rounds.
#ifdef QUIB_PART_UNITS
constexpr std::uint32_t part_units = QUIB_PART_UNITS;
#else
constexpr std::uint32_t part_units = 256 * 1024;
#endif

// Carves the pieces of a state out of one block of memory, or, with a
// null block, only counts the bytes they take: the one place where a
// state's size and its layout are worked out.
struct carver {
    std::uint8_t* base;
    std::size_t used = 0;

    template <typename T>
    T* take(std::size_t count) {
        used = (used + alignof(T) - 1) / alignof(T) * alignof(T);
        T* at = base == nullptr ? nullptr : reinterpret_cast<T*>(base + used);
        used += sizeof(T) * count;
        return at;
    }
};

// The positions of a stripe not yet taken, [front, back) from the round's
// start, in one word so that its owner and a thief never both take the
// same ones.
struct stripe {
    std::atomic<std::uint64_t> positions;
};

struct rounds {
    unsigned threads;
    unsigned level;  // the finder's (match_finder.h); the best unless set after carve_rounds
    bool has_runner;
    quib_runner runner;
    std::uint32_t round_units;  // positions matched per round, at most
    stripe* stripes;            // one per job
    std::uint8_t* work;         // a finder per job
    std::uint32_t* finder_end;  // where each job's finder stopped
    // The round matched and the round walked, in turn (parallel_parse.h).
    std::uint16_t* tokens[2];
    std::uint16_t* flags[2];
    std::uint32_t* counts[2];
    void* thread_memory;        // for the library's own threads
    unsigned matched;           // which tokens the next round fills
    quib_group_writer::group_writer writer;
    std::uint32_t next;    // the first position whose matches are not found yet
    std::uint32_t walked;  // where the walk stands
    // The round found last and not walked yet, when found_end > found_begin.
    std::uint32_t found_begin;
    std::uint32_t found_end;
};

// Takes the pieces of a rounds state for threads jobs and rounds of at
// most round_units positions out of c; with a real block, sets it up.
void carve_rounds(carver& c, rounds& r, unsigned threads, std::uint32_t round_units, const quib_runner* runner);

// What job 0 does while the other jobs find matches: first(context),
// then, once the walk of the round found last is done (by job 1 when it
// came to it first), after_walk(context, walked), walked the stream bytes
// the walk wrote. first may be null.
struct meanwhile {
    void (*first)(void* context);
    void (*after_walk)(void* context, std::size_t walked);
    void* context;
};

// Where the next round ends when the input is known to end at units:
// whole rounds while more than two are left, then half of what is left,
// until what is left is at most an eighth of a round (or of a part, if
// that is more), taken whole. Each
// round's walk runs beside the next round's matching, but the last
// round's runs alone while the other threads wait; tapering the last
// rounds keeps that wait short, and the stream is the same whatever the
// rounds. One thread takes whole rounds to the end.
std::uint32_t round_end_at_input_end(const rounds& r, std::uint32_t units);

// Finds the matches of positions [r.next, end) of in (end - r.next at
// most r.round_units) on all jobs, while job 0 or job 1 walks the round
// found last into out and job 0 does what also says (when not null).
// Returns the stream bytes written to out (room for 17/16 of a round's
// input and a group).
std::size_t run_round(rounds& r, const input_window& in, std::uint32_t end, std::uint8_t* out,
                      const meanwhile* also);

// Walks the round found last and ends the stream (see finish()). Returns
// the bytes written to out.
std::size_t finish_rounds(rounds& r, const input_window& in, bool odd, std::uint8_t last_byte, bool empty_input,
                          std::uint8_t* out);

// A round's stream at most: 2 bytes per unit walked (a walk may run 15
// units past its round), a flag word per 16 tokens, and the end.
constexpr std::size_t round_stream_bytes(std::uint32_t round_units) {
    return (std::size_t{round_units} + 64) * 17 / 8 + 128;
}

}  // namespace quib_parallel
