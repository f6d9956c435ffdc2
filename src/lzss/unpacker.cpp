// SPDX-License-Identifier: MIT
// A container decoded with quib's checks in quib's order: the header, its
// check against what follows it, then the whole declared stream read even
// when its decoding has already failed or finished, so that a cut file is
// told as cut whatever its stream holds. The one place the order lives;
// the programs, the Python module and the examples decode containers here.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quib/lzss.h"

namespace {

enum class unpacker_stage : std::uint8_t { header, stream, ended };

// The decoder's memory comes first, where the caller's memory starts, and
// the unpacker's own fields after it: the decoder then lies as it lies in
// memory of its own, and its loops run as fast (with the fields first,
// quib decoded a tenth to a quarter slower end to end, with the same
// instructions).
std::size_t fields_offset() {
    const std::size_t align = alignof(std::max_align_t);
    return (quib_decoder_size() + align - 1) / align * align;
}

}  // namespace

struct quib_unpacker {
    std::int64_t input_size;
    std::uint8_t header_bytes[QUIB_HEADER_SIZE];
    std::size_t header_taken;
    quib_header header;
    std::uint32_t stream_left;  // stream bytes not taken yet
    std::uint64_t produced;     // output bytes handed out
    unpacker_stage stage;
    bool decoding;  // the decoder still wants stream
    bool corrupt;   // found out already; the stream is still read to its end
    quib_status ended_with;
    quib_decoder* decoder;
};

namespace {

quib_status end(quib_unpacker& u, quib_status status) {
    u.stage = unpacker_stage::ended;
    u.ended_with = status;
    return status;
}

// The header is whole: its check against what follows it, and the
// decoder for the output it declares.
quib_status begin_stream(quib_unpacker& u) {
    u.header = quib_read_header(u.header_bytes);
    const std::int64_t available = u.input_size < 0 ? -1 : u.input_size - std::int64_t{QUIB_HEADER_SIZE};
    const quib_header_check check = quib_check_header(u.header, available);
    if (check == quib_header_stream_missing) return end(u, quib_truncated);
    // A header no stream can live up to is not decoded, but its stream is
    // still read: a short one is told as short.
    u.corrupt = check == quib_header_invalid;
    u.decoding = !u.corrupt;
    u.stream_left = u.header.compressed_size;
    u.decoder = quib_decoder_init(reinterpret_cast<std::uint8_t*>(&u) - fields_offset(), u.header.uncompressed_size);
    u.stage = unpacker_stage::stream;
    return quib_ok;
}

}  // namespace

size_t quib_unpacker_size(void) { return fields_offset() + sizeof(quib_unpacker); }

quib_unpacker* quib_unpacker_init(void* memory, int64_t input_size) {
    auto* u = reinterpret_cast<quib_unpacker*>(static_cast<std::uint8_t*>(memory) + fields_offset());
    std::memset(u, 0, sizeof(quib_unpacker));
    u->input_size = input_size;
    u->stage = unpacker_stage::header;
    return u;
}

int quib_unpacker_header(const quib_unpacker* unpacker, quib_header* header) {
    if (unpacker->header_taken < QUIB_HEADER_SIZE) return 0;
    *header = unpacker->header;
    return 1;
}

quib_status quib_unpacker_run(quib_unpacker* unpacker, quib_in_buffer* in, quib_out_buffer* out, int finish) {
    quib_unpacker& u = *unpacker;
    if (u.stage == unpacker_stage::ended) return u.ended_with;
    if (u.stage == unpacker_stage::header) {
        const std::size_t want = QUIB_HEADER_SIZE - u.header_taken;
        const std::size_t given = in->size - in->pos < want ? in->size - in->pos : want;
        if (given != 0) std::memcpy(u.header_bytes + u.header_taken, in->src + in->pos, given);
        in->pos += given;
        u.header_taken += given;
        if (u.header_taken < QUIB_HEADER_SIZE) return finish ? end(u, quib_truncated) : quib_need_input;
        if (begin_stream(u) != quib_ok) return u.ended_with;
    }
    // The part of in that is stream: never past its declared end.
    const std::size_t in_reach = in->size - in->pos < u.stream_left ? in->size - in->pos : u.stream_left;
    quib_in_buffer stream{in->src + in->pos, in_reach, 0};
    if (u.decoding) {
        const std::size_t out_before = out->pos;
        const quib_status status = quib_decoder_run(u.decoder, &stream, out);
        u.produced += out->pos - out_before;
        if (status == quib_corrupt) {
            u.decoding = false;
            u.corrupt = true;
        } else if (status == quib_done) {
            u.decoding = false;  // the rest of the stream is read, not decoded
        } else if (status == quib_need_output) {
            in->pos += stream.pos;
            u.stream_left -= static_cast<std::uint32_t>(stream.pos);
            return quib_need_output;
        }
    }
    if (!u.decoding) stream.pos = stream.size;
    in->pos += stream.pos;
    u.stream_left -= static_cast<std::uint32_t>(stream.pos);
    if (u.stream_left != 0) return finish ? end(u, quib_truncated) : quib_need_input;
    if (u.corrupt || u.produced != u.header.uncompressed_size) return end(u, quib_corrupt);
    return end(u, quib_done);
}

quib_status quib_unpack(const uint8_t* src, size_t src_len, uint8_t* dst, size_t dst_len, uint64_t* produced) {
    *produced = 0;
    if (src_len < QUIB_HEADER_SIZE) return quib_truncated;
    const quib_header header = quib_read_header(src);
    const std::uint64_t after_header = src_len - QUIB_HEADER_SIZE;
    const std::int64_t available = after_header > std::uint64_t{INT64_MAX} ? INT64_MAX
                                                                          : static_cast<std::int64_t>(after_header);
    const quib_header_check check = quib_check_header(header, available);
    if (check == quib_header_stream_missing) return quib_truncated;
    if (check == quib_header_invalid) return quib_corrupt;
    if (dst_len < header.uncompressed_size) return quib_memory_too_small;
    std::uint32_t count = 0;
    const quib_status status =
        quib_decode_status(src + QUIB_HEADER_SIZE, dst, header.compressed_size, header.uncompressed_size, &count);
    *produced = count;
    return status == quib_ok ? quib_ok : quib_corrupt;
}
