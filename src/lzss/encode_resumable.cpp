// SPDX-License-Identifier: MIT
// The resumable encoder: the whole-buffer parse (match_finder.h) run over
// a window of the input. A position is parsed only once the 32 units after
// it have arrived (a match from it, and the matches the finder looks up
// for the positions it covers, see at most that far) or the input has
// ended, so every match comes out as it would with the whole input at
// hand. The window keeps the 4095 units a match may reach back. Tokens
// gather in a group (group_writer.h) until their flag word is complete.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quib/lzss.h"
#include "group_writer.h"
#include "match_finder.h"
#include "out_piece.h"

using namespace lzss_format;
using namespace lzss_match;
using namespace lzss_group_writer;
using lzss_out_piece::copy_out;

namespace {

constexpr std::uint32_t lookahead_units = 2 * max_length_units;
// Input taken between two slides of the window.
constexpr std::uint32_t window_bytes = 64 * 1024;
constexpr std::uint32_t buffer_bytes = history_bytes + window_bytes;

}  // namespace

struct quib_encoder {
    alignas(std::uint32_t) std::uint8_t finder[finder_work_bytes];
    std::uint64_t taken;       // input bytes taken in all
    std::uint32_t first_unit;  // unit index of buffer[0]
    std::uint32_t buffered;    // input bytes in buffer
    std::uint32_t next_unit;   // the next position to parse
    bool tail_done;            // the odd last byte and the empty stream's flag word
    group_writer group;        // the group being built
    // A complete group (or the last one) waiting to be handed out.
    std::uint8_t ready[max_group_input];
    std::uint32_t ready_length;
    std::uint32_t ready_pos;
    std::uint8_t buffer[buffer_bytes];
};

namespace {

void hand_out(quib_encoder& e, quib_out_buffer& out) {
    e.ready_pos += static_cast<std::uint32_t>(copy_out(e.ready + e.ready_pos, e.ready_length - e.ready_pos, out));
}

// Adds a token; a complete group moves to ready, which must be empty.
void add_token(quib_encoder& e, bool reference, const std::uint8_t* bytes, std::uint32_t size) {
    if (lzss_group_writer::add_token(e.group, reference, bytes, size)) {
        e.ready_length = take_group(e.group, e.ready);
        e.ready_pos = 0;
    }
}

// Takes as much of in as the buffer has room for. When it is full and the
// parse has come within its lookahead of the end, the window slides: all
// but the history before the next position goes, a window's worth at once.
void take_input(quib_encoder& e, quib_in_buffer& in) {
    const std::uint32_t next_byte = unit_bytes * (e.next_unit - e.first_unit);
    if (e.buffered == buffer_bytes && e.buffered - next_byte < unit_bytes * lookahead_units) {
        const std::uint32_t drop = next_byte - history_bytes;
        std::memmove(e.buffer, e.buffer + drop, e.buffered - drop);
        e.buffered -= drop;
        e.first_unit += drop / unit_bytes;
    }
    std::size_t count = in.size - in.pos;
    if (count > buffer_bytes - e.buffered) count = buffer_bytes - e.buffered;
    if (count > max_input_bytes - e.taken) count = static_cast<std::size_t>(max_input_bytes - e.taken);
    if (count == 0) return;
    std::memcpy(e.buffer + e.buffered, in.src + in.pos, count);
    in.pos += count;
    e.buffered += static_cast<std::uint32_t>(count);
    e.taken += count;
}

// Parses positions while lookahead allows (all of them once the input has
// ended) and no complete group is waiting.
void parse(quib_encoder& e, bool finished) {
    const std::uint32_t units = e.first_unit + e.buffered / unit_bytes;
    const unit_view view{e.buffer, e.first_unit};
    const match_finder finder = finder_at(e.finder);
    while (e.ready_pos == e.ready_length) {
        const std::uint32_t p = e.next_unit;
        if (p == units || (!finished && units - p < lookahead_units)) return;
        const match m = parse_at(view, units, p, finder);
        if (m.length >= 2) {
            const std::uint16_t token = reference_token(m.distance, m.length);
            const token_pair pair = token_in_stream(token);
            add_token(e, true, pair.bytes, token_bytes);
            e.next_unit += m.length;
        } else {
            add_token(e, false, view.at(p), unit_bytes);
            e.next_unit += 1;
        }
    }
}

// The end of the stream, into the ready buffer: the group pending has at
// most 15 tokens, so the odd last byte completes one group at most and
// leaves none behind.
void end_stream(quib_encoder& e) {
    const bool odd = e.taken % unit_bytes != 0;
    e.ready_length = finish_stream(e.group, odd, odd ? e.buffer[e.buffered - 1] : 0, e.taken == 0, e.ready);
    e.ready_pos = 0;
    e.tail_done = true;
}

}  // namespace

std::size_t quib_encoder_size() { return sizeof(quib_encoder); }

quib_encoder* quib_encoder_init(void* memory) {
    auto* e = static_cast<quib_encoder*>(memory);
    reset_finder(e->finder);
    e->taken = 0;
    e->first_unit = 0;
    e->buffered = 0;
    e->next_unit = 0;
    e->tail_done = false;
    e->group = group_writer{};
    e->ready_length = 0;
    e->ready_pos = 0;
    return e;
}

quib_status quib_encoder_run(quib_encoder* encoder, quib_in_buffer* in, quib_out_buffer* out,
                             int finish) {
    quib_encoder& e = *encoder;
    for (;;) {
        hand_out(e, *out);
        if (e.ready_pos != e.ready_length) return quib_need_output;
        if (e.tail_done) return quib_done;
        const std::size_t pos_before = in->pos;
        const std::uint32_t next_before = e.next_unit;
        if (in->pos < in->size) take_input(e, *in);
        const bool input_ended = finish && in->pos == in->size;
        parse(e, input_ended);
        if (e.ready_pos != e.ready_length) continue;
        const std::uint32_t units = e.first_unit + e.buffered / unit_bytes;
        if (input_ended && e.next_unit == units) {
            end_stream(e);
            continue;
        }
        if (in->pos < in->size && e.taken == max_input_bytes) return quib_input_too_long;
        if (in->pos == pos_before && e.next_unit == next_before) return quib_need_input;
    }
}
