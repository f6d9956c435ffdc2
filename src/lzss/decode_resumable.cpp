// SPDX-License-Identifier: MIT
// The resumable decoder. Output is decoded into a window inside the
// decoder's memory, the last 8190 bytes before it kept as the history that
// references read, and handed out from there. While the stream piece and
// the window both have the fast loop's margins, whole groups go through
// the fast loop of quib_decode; everything else (the ends of pieces, cuts
// inside a group) goes through an exact state machine that takes one byte
// at a time and can stop between any two.
//
// A large output piece is decoded into in place instead: the fast loop
// writes straight into the caller's piece, which spares copying every byte
// out of the window. References that reach back over the piece's start
// read the history in the window, which gets the last history again
// before the call returns.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decode_groups.h"
#include "group_sizes.h"
#include "out_piece.h"
#include "quib/lzss.h"

using namespace quib_format;

namespace {

// The history kept in front of the window: at least the farthest reach of
// a reference.
// Output decoded between two slides of the window. Larger means fewer
// slides (each moves history_bytes) and fewer trips through the exact
// loop at the window's end; smaller keeps the window in the cache. On 32
// MiB outputs 256 KiB ran 3-10% faster than 64 KiB, and 1 MiB no faster.
constexpr std::uint32_t window_bytes = 256 * 1024;
static_assert(window_bytes >= 2 * quib_decode_groups::fast_dst_margin);

// Where the exact loop stands in the stream.
enum class next_byte : std::uint8_t {
    flag_high,     // the first byte of a group's flag word
    flag_low,      // its second byte (the first is in held)
    token,         // a token, or the group's end: the flag register says
    literal_second,
    reference_low, // a reference's second byte (the first is in held)
};

}  // namespace

struct quib_decoder {
    std::uint32_t dst_len;
    std::uint32_t produced;     // output decoded so far
    std::uint32_t flags;        // control bits on top, a token counter below, as in quib_decode
    std::uint32_t copy_left;    // bytes of a reference still to copy
    std::uint32_t copy_distance;
    std::uint32_t write_at;     // offset in buffer of the next output byte
    std::uint32_t read_at;      // offset in buffer of the next byte to hand out
    next_byte next;
    std::uint8_t held;
    bool corrupt;
    // history_bytes of history, then the window. The fast loop's stores
    // past the bytes it counts stay inside the window: its margin sees to
    // that.
    std::uint8_t buffer[history_bytes + window_bytes];
};

namespace {

// Offsets in buffer where the window starts and where decoding into it
// stops to let the window slide.
constexpr std::uint32_t window_start = history_bytes;
constexpr std::uint32_t window_end = history_bytes + window_bytes;

// An output piece with at least this much room is decoded into in place.
// Smaller pieces are served from the window, decoded ahead of them: each
// piece decoded in place costs a history copied into the window after it.
constexpr std::size_t in_place_room = 4 * history_bytes;
static_assert(in_place_room >= quib_decode_groups::fast_dst_margin);

std::uint32_t output_left(const quib_decoder& d) { return d.dst_len - d.produced; }

// Whether the exact loop sits between two groups, where the fast loop can
// take over.
bool at_group_boundary(const quib_decoder& d) {
    return d.copy_left == 0 &&
           (d.next == next_byte::flag_high || (d.next == next_byte::token && (d.flags & flag_counter) == 0));
}

// Moves the history (the last history_bytes of output, or all of it when
// there is less) in front of the window start and decodes on from there.
void slide(quib_decoder& d) {
    QUIB_ASSERT(d.read_at == d.write_at);  // everything in the window was handed out
    const std::uint32_t keep = d.produced < history_bytes ? d.produced : history_bytes;
    std::memmove(d.buffer + window_start - keep, d.buffer + d.write_at - keep, keep);
    d.write_at = window_start;
    d.read_at = window_start;
}

// The fast loop on whole groups of the caller's piece into the window, as
// far as the margins allow and for at most most bytes. Whether it took any
// input.
bool run_fast(quib_decoder& d, quib_in_buffer& in, std::uint32_t most) {
    QUIB_ASSERT(d.write_at >= window_start && d.write_at <= window_end);
    QUIB_ASSERT(d.read_at <= d.write_at);
    std::uint8_t* out = d.buffer + d.write_at;
    std::uint32_t room = window_end - d.write_at;
    if (room > output_left(d)) room = output_left(d);
    if (room > most) room = most;
    const std::uint8_t* from = in.src + in.pos;
    const std::uint8_t* src_end = from + (in.size - in.pos > 0xFFFFFFFFu ? 0xFFFFFFFFu : in.size - in.pos);
    // References may read every byte produced that is still here: all of
    // them, or the whole history kept at the last slide and what followed.
    const std::uint8_t* history = out - (d.produced < d.write_at ? d.produced : d.write_at);
    const std::uint8_t* at = from;
    std::uint8_t* to = out;
    d.corrupt = !quib_decode_groups::decode_groups(&at, src_end, &to, out + room, history);
    in.pos += static_cast<std::size_t>(at - from);
    d.produced += static_cast<std::uint32_t>(to - out);
    d.write_at += static_cast<std::uint32_t>(to - out);
    d.next = next_byte::flag_high;
    return at != from || d.corrupt;
}

// Whether the fast loop can take the group that starts at window offset
// j: the piece and the window (and the output left) have its margins.
bool fast_can_go_on(const quib_decoder& d, const quib_in_buffer& in, std::uint32_t j) {
    const std::uint32_t output_after = d.dst_len - d.produced - (j - d.write_at);
    return in.size - in.pos >= quib_decode_groups::fast_src_margin &&
           window_end - j >= quib_decode_groups::fast_dst_margin &&
           output_after >= quib_decode_groups::fast_dst_margin;
}

// count bytes of a reference from distance bytes back, at buffer[j]: what
// a copy front to back, byte by byte, gives, where an overlapping copy
// reads what it has just written. Distance 0 gives zeros.
void copy_reference(std::uint8_t* buffer, std::uint32_t j, std::uint32_t distance, std::uint32_t count) {
    if (count <= quib_decode_groups::wide_bytes && window_end - j >= quib_decode_groups::wide_bytes) {
        // As the fast loop copies, 32 bytes whatever count is: those past
        // it lie past the output, in the window, and are decoded over
        // before they are handed out. The end of every stream piece goes
        // through this loop, and in repetitive data it falls among near
        // references.
        std::uint8_t* const out = buffer + j;
        if (!quib_decode_groups::copy_far_or_zeros(out, out - distance, distance)) {
            quib_copy_back::copy_pattern(out, distance, j, 1);
        }
        return;
    }
    // Within 32 bytes of the window's end: exactly count bytes, copied
    // from the source's start in steps as long as the gap to it, which
    // repeat the same pattern and double the gap each time.
    if (distance == 0) {
        std::memset(buffer + j, 0, count);
        return;
    }
    const std::uint32_t from = j - distance;
    for (std::uint32_t done = 0; done < count;) {
        const std::uint32_t gap = j + done - from;
        const std::uint32_t step = count - done < gap ? count - done : gap;
        std::memcpy(buffer + j + done, buffer + from, step);
        done += step;
    }
}

// The format, one byte at a time, from wherever the last call stopped:
// until the piece or the window runs out, the output is complete, most
// bytes are out, a reference reaches before the start, or a group ends
// where the fast loop can take the next one. So it takes only what the
// fast loop cannot: the last bytes of a piece, a group cut by the last
// call, the last groups of the output.
void run_exact(quib_decoder& d, quib_in_buffer& in, std::uint32_t most) {
    std::uint8_t* const buffer = d.buffer;
    std::uint32_t limit = window_end - d.write_at;
    if (limit > output_left(d)) limit = output_left(d);
    if (limit > most) limit = most;
    const std::uint32_t stop = d.write_at + limit;
    std::uint32_t j = d.write_at;
    auto more_input = [&] { return in.pos < in.size; };
    for (;;) {
        if (d.copy_left != 0) {
            const std::uint32_t count = d.copy_left < stop - j ? d.copy_left : stop - j;
            copy_reference(buffer, j, d.copy_distance, count);
            j += count;
            d.copy_left -= count;
            if (d.copy_left != 0) break;
            d.flags <<= 1;
            d.next = next_byte::token;
        }
        if (j == stop) break;
        if (d.next == next_byte::token) {
            if ((d.flags & flag_counter) == 0) {
                d.next = next_byte::flag_high;
                // A group boundary: hand back to the fast loop if it can
                // take the next group.
                if (fast_can_go_on(d, in, j)) break;
            } else if ((d.flags & current_flag) == 0) {
                if (!more_input()) break;
                buffer[j++] = in.src[in.pos++];
                d.next = next_byte::literal_second;
                continue;
            } else {
                if (!more_input()) break;
                d.held = in.src[in.pos++];
                d.next = next_byte::reference_low;
                continue;
            }
        }
        if (!more_input()) break;
        const std::uint8_t byte = in.src[in.pos++];
        switch (d.next) {
            case next_byte::flag_high:
                d.held = byte;
                d.next = next_byte::flag_low;
                break;
            case next_byte::flag_low:
                d.flags = flag_register(d.held, byte);
                d.next = next_byte::token;
                break;
            case next_byte::literal_second:
                buffer[j++] = byte;
                d.flags <<= 1;
                d.next = next_byte::token;
                break;
            case next_byte::reference_low: {
                const std::uint32_t token = std::uint32_t{d.held} << 8 | byte;
                const std::uint32_t distance = reference_distance_bytes(token);
                const std::uint32_t produced = d.produced + (j - d.write_at);
                if (distance > produced) {
                    d.corrupt = true;
                    d.produced = produced;
                    d.write_at = j;
                    return;
                }
                d.copy_distance = distance;
                d.copy_left = reference_length_bytes(token);
                break;
            }
            case next_byte::token:
                break;  // handled above
        }
    }
    d.produced += j - d.write_at;
    d.write_at = j;
}

void hand_out(quib_decoder& d, quib_out_buffer& out) {
    d.read_at += static_cast<std::uint32_t>(
        quib_out_piece::copy_out(d.buffer + d.read_at, d.write_at - d.read_at, out));
}

// The history references may need: all the output, up to history_bytes.
std::uint32_t history_needed(const quib_decoder& d) {
    return d.produced < history_bytes ? d.produced : history_bytes;
}

// The fast loop straight into the caller's piece, between groups and with
// nothing waiting in the window. References over the piece's start read
// the history in the window, which then takes the latest history again,
// for whatever is decoded next. Whether it made any output.
bool run_in_place(quib_decoder& d, quib_in_buffer& in, quib_out_buffer& out) {
    if (out.size - out.pos < in_place_room || !at_group_boundary(d)) return false;
    QUIB_ASSERT(d.read_at == d.write_at);
    std::size_t room = out.size - out.pos;
    if (room > output_left(d)) room = output_left(d);
    std::uint8_t* const to_start = out.dst + out.pos;
    const std::uint8_t* from = in.src + in.pos;
    const std::uint8_t* src_end = from + (in.size - in.pos > 0xFFFFFFFFu ? 0xFFFFFFFFu : in.size - in.pos);
    // All of the output while there is less than a history of it, which
    // keeps the check against references before the start exact;
    // otherwise at least the farthest any reference reaches. The window
    // starts far enough into buffer for the wide load before its end.
    static_assert(window_start >= quib_decode_groups::wide_bytes);
    const quib_decode_groups::earlier_output earlier{d.buffer + d.write_at, history_needed(d)};
    const std::uint8_t* at = from;
    std::uint8_t* to = to_start;
    d.corrupt = !quib_decode_groups::decode_groups(&at, src_end, &to, to_start + room, to_start, earlier);
    const auto made = static_cast<std::uint32_t>(to - to_start);
    in.pos += static_cast<std::size_t>(at - from);
    out.pos += made;
    d.next = next_byte::flag_high;
    if (made >= history_bytes) {
        std::memcpy(d.buffer + window_start - history_bytes, to - history_bytes, history_bytes);
        d.write_at = window_start;
    } else {
        // Less than a history made: it follows what the window holds.
        if (window_end - d.write_at < made) slide(d);
        std::memcpy(d.buffer + d.write_at, to_start, made);
        d.write_at += made;
    }
    d.read_at = d.write_at;
    d.produced += made;
    return made != 0 || d.corrupt;
}

// How much a call may decode into the window at once: for a small piece,
// all the window holds, decoded ahead of it; for a piece decoded in place,
// no more than its room left (its tail, or up to a group cut by the last
// call), so that little waits in the window for the next piece. At least a
// group's room, so the fast loop can take it.
std::uint32_t window_most(const quib_out_buffer& out, std::size_t out_start) {
    if (out.size - out_start < in_place_room) return window_bytes;
    std::size_t most = out.size - out.pos;
    if (most > window_bytes) most = window_bytes;
    if (most < quib_decode_groups::fast_dst_margin) most = quib_decode_groups::fast_dst_margin;
    return static_cast<std::uint32_t>(most);
}

}  // namespace

std::size_t quib_decoder_size() { return sizeof(quib_decoder); }

quib_decoder* quib_decoder_init(void* memory, std::uint32_t dst_len) {
    auto* d = static_cast<quib_decoder*>(memory);
    d->dst_len = dst_len;
    d->produced = 0;
    d->flags = 0;
    d->copy_left = 0;
    d->copy_distance = 0;
    d->write_at = window_start;
    d->read_at = window_start;
    d->next = next_byte::flag_high;
    d->held = 0;
    d->corrupt = false;
    return d;
}

quib_status quib_decoder_run(quib_decoder* decoder, quib_in_buffer* in, quib_out_buffer* out) {
    quib_decoder& d = *decoder;
    const std::size_t out_start = out->pos;
    for (;;) {
        if (d.read_at < d.write_at) {
            hand_out(d, *out);
            if (d.read_at < d.write_at) return quib_need_output;
        }
        if (d.corrupt) return quib_corrupt;
        if (d.produced == d.dst_len) return quib_done;
        if (run_in_place(d, *in, *out)) continue;
        if (window_end - d.write_at < quib_decode_groups::fast_dst_margin) slide(d);
        const std::size_t pos_before = in->pos;
        const std::uint32_t produced_before = d.produced;
        const std::uint32_t most = window_most(*out, out_start);
        // The exact loop only where the fast loop could not go on: once
        // it has, whatever it left (the end of a small piece) waits in the
        // window for the next call.
        if (!(at_group_boundary(d) && run_fast(d, *in, most)) && !d.corrupt) run_exact(d, *in, most);
        if (in->pos == pos_before && d.produced == produced_before && !d.corrupt) {
            return quib_need_input;
        }
    }
}

std::uint32_t quib_decoder_output_size(const quib_decoder* decoder, const quib_in_buffer* in) {
    const quib_decoder& d = *decoder;
    const std::uint32_t waiting = d.write_at - d.read_at;
    if (d.corrupt) return waiting;
    const std::uint32_t left = output_left(d);
    // The exact loop's walk over the stream, counting what each token
    // gives instead of copying it, and whole groups counted at once.
    std::uint64_t made = d.copy_left;
    next_byte next = d.next;
    std::uint32_t flags = d.flags;
    std::uint8_t held = d.held;
    if (d.copy_left != 0) {
        flags <<= 1;
        next = next_byte::token;
    }
    const std::uint8_t* at = in->src + in->pos;
    const std::uint8_t* const end = in->src + in->size;
    while (made < left) {
        if (next == next_byte::token && (flags & flag_counter) == 0) next = next_byte::flag_high;
        if (next == next_byte::flag_high && static_cast<std::size_t>(end - at) >= max_group_input) {
            // Enough groups to reach left, and no more: past it the
            // stream is not read.
            const std::uint64_t groups =
                (left - made + quib_group_sizes::least_group_output - 1) / quib_group_sizes::least_group_output;
            made += quib_group_sizes::count_bytes(&at, end, groups);
            continue;
        }
        if (at == end) break;
        const std::uint8_t byte = *at++;
        switch (next) {
            case next_byte::flag_high:
                held = byte;
                next = next_byte::flag_low;
                break;
            case next_byte::flag_low:
                flags = flag_register(held, byte);
                next = next_byte::token;
                break;
            case next_byte::token:
                if ((flags & current_flag) != 0) {
                    held = byte;
                    next = next_byte::reference_low;
                } else {
                    made += 1;  // a literal's first byte is out as soon as it is read
                    next = next_byte::literal_second;
                }
                break;
            case next_byte::literal_second:
                made += 1;
                flags <<= 1;
                next = next_byte::token;
                break;
            case next_byte::reference_low:
                made += reference_length_bytes(std::uint32_t{held} << 8 | byte);
                flags <<= 1;
                next = next_byte::token;
                break;
        }
    }
    return waiting + static_cast<std::uint32_t>(made < left ? made : left);
}
