// SPDX-License-Identifier: MIT
// The resumable decoder against quib_decode: the same bytes and the same
// stopping point however the stream and the output are cut, in pieces
// from one byte (a cut inside every flag word, token and copy) to many
// windows' worth.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "quib/lzss.h"
#include "random_stream.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using piece_sizes = std::function<std::size_t()>;

struct decoded {
    bytes output;
    quib_status status;
};

// Feeds stream in pieces of next_in() bytes and takes output in pieces of
// next_out() bytes, each piece in an exact-size buffer of its own so the
// sanitizers see any access past it.
decoded decode_in_pieces(const bytes& stream, std::uint32_t dst_len, const piece_sizes& next_in,
                         const piece_sizes& next_out) {
    std::unique_ptr<std::uint8_t[]> memory(new std::uint8_t[quib_decoder_size()]);
    quib_decoder* decoder = quib_decoder_init(memory.get(), dst_len);
    decoded result{{}, quib_need_input};
    std::size_t fed = 0;
    std::unique_ptr<std::uint8_t[]> in_piece;
    quib_in_buffer in{nullptr, 0, 0};
    for (int rounds = 0;; ++rounds) {
        if (rounds > 100'000'000) ADD_FAILURE() << "no end";
        if (in.pos == in.size && fed < stream.size()) {
            const std::size_t n = std::min(next_in(), stream.size() - fed);
            in_piece.reset(new std::uint8_t[n]);
            std::copy(stream.begin() + fed, stream.begin() + fed + n, in_piece.get());
            in = {in_piece.get(), n, 0};
            fed += n;
        }
        const std::size_t room = next_out();
        std::unique_ptr<std::uint8_t[]> out_piece(new std::uint8_t[room]);
        quib_out_buffer out{out_piece.get(), room, 0};
        result.status = quib_decoder_run(decoder, &in, &out);
        EXPECT_LE(in.pos, in.size);
        EXPECT_LE(out.pos, out.size);
        result.output.insert(result.output.end(), out_piece.get(), out_piece.get() + out.pos);
        if (result.status == quib_done || result.status == quib_corrupt) break;
        if (result.status == quib_need_input && fed == stream.size() && in.pos == in.size) break;
    }
    return result;
}

// The pieces must add up to what quib_decode gives for the whole stream,
// and the last status must fit: done when the output is complete, and
// otherwise a stream that ran out or went wrong.
void expect_same_as_whole(const bytes& stream, std::uint32_t dst_len, const piece_sizes& next_in,
                          const piece_sizes& next_out) {
    std::unique_ptr<std::uint8_t[]> whole(new std::uint8_t[dst_len + 1]());
    const std::uint32_t count =
        quib_decode(stream.data(), whole.get(), static_cast<std::uint32_t>(stream.size()), dst_len);
    const decoded d = decode_in_pieces(stream, dst_len, next_in, next_out);
    ASSERT_EQ(d.output.size(), count) << "stream " << stream.size() << " bytes, dst_len " << dst_len;
    // The whole-buffer decoder that says why it stopped says what the
    // resumable one ends with, in its own words: complete (ok for done),
    // cut short (truncated for input wanted with none left), or corrupt.
    std::unique_ptr<std::uint8_t[]> again(new std::uint8_t[dst_len + 1]());
    std::uint32_t produced = 0;
    const quib_status whole_status = d.status == quib_done         ? quib_ok
                                     : d.status == quib_need_input ? quib_truncated
                                                                   : d.status;
    EXPECT_EQ(quib_decode_status(stream.data(), again.get(), static_cast<std::uint32_t>(stream.size()), dst_len,
                                 &produced),
              whole_status);
    EXPECT_EQ(produced, count);
    for (std::uint32_t k = 0; k < count; ++k) {
        ASSERT_EQ(d.output[k], whole[k]) << "first difference at byte " << k;
    }
    if (count == dst_len) {
        EXPECT_EQ(d.status, quib_done);
    }
    if (d.status == quib_need_input) {
        EXPECT_LT(count, dst_len);
    }
}

piece_sizes fixed(std::size_t n) {
    return [n] { return n; };
}

piece_sizes random_up_to(std::mt19937& rng, std::size_t largest) {
    return [&rng, largest] { return 1 + rng() % largest; };
}

const auto& shapes = stream_shapes;

TEST(decoder_stream, one_byte_pieces_cut_inside_every_token) {
    std::mt19937 rng(11);
    for (int trial = 0; trial < 300; ++trial) {
        const bytes s = random_stream(rng, 1 + rng() % 200, shapes[trial % 5]);
        const auto dst_len = static_cast<std::uint32_t>(rng() % (16 * s.size() + 2));
        expect_same_as_whole(s, dst_len, fixed(1), fixed(1));
        expect_same_as_whole(s, dst_len, fixed(1), fixed(1 << 20));
        expect_same_as_whole(s, dst_len, fixed(1 << 20), fixed(1));
    }
}

TEST(decoder_stream, every_single_cut_of_a_stream) {
    std::mt19937 rng(5);
    for (const stream_shape& shape : shapes) {
        const bytes s = random_stream(rng, 48, shape);
        const auto dst_len = static_cast<std::uint32_t>(16 * s.size());
        for (std::size_t cut = 0; cut <= s.size(); ++cut) {
            bool first = true;
            const piece_sizes two_pieces = [&] {
                const std::size_t n = first ? cut : s.size();
                first = false;
                return n == 0 ? 1 : n;
            };
            expect_same_as_whole(s, dst_len, two_pieces, fixed(1 << 20));
        }
    }
}

TEST(decoder_stream, random_cuts_across_many_windows) {
    std::mt19937 rng(2026);
    for (int trial = 0; trial < 60; ++trial) {
        const stream_shape& shape = shapes[trial % 5];
        // Up to a few megabytes of output: many slides of the window.
        const bytes s = random_stream(rng, 1000 + rng() % 240000, shape);
        const std::uint32_t full = static_cast<std::uint32_t>(16 * s.size() + 1);
        const std::uint32_t dst_len = trial % 3 == 0 ? static_cast<std::uint32_t>(rng() % full) : full;
        const std::size_t largest_in = trial % 2 == 0 ? 70 : 100000;
        const std::size_t largest_out = trial % 4 < 2 ? 600 : 300000;
        expect_same_as_whole(s, dst_len, random_up_to(rng, largest_in), random_up_to(rng, largest_out));
    }
}

// Output pieces large enough to be decoded into in place, and sizes just
// either side of where that starts (32 KiB) and of the history (8 KiB),
// with input pieces that end inside groups: every switch between the
// window and the caller's piece, references before the start included.
TEST(decoder_stream, large_output_pieces_decoded_in_place_match_whole_buffer) {
    std::mt19937 rng(7);
    for (const std::size_t out_piece : {8191u, 8192u, 32767u, 32768u, 32769u, 40000u, 262144u}) {
        for (const std::size_t in_piece : {4099u, 262144u, 1000003u}) {
            SCOPED_TRACE(std::to_string(out_piece) + " out, " + std::to_string(in_piece) + " in");
            const stream_shape& shape = shapes[rng() % 5];
            const bytes s = random_stream(rng, 20000 + rng() % 100000, shape);
            expect_same_as_whole(s, static_cast<std::uint32_t>(16 * s.size() + 1), fixed(in_piece), fixed(out_piece));
        }
    }
}

// References that reach back from a piece decoded into in place to before
// it, and ones that start before it and run on into it: the history they
// read was kept by the decoder, not left in the caller's last piece. A
// stream of full-length references at distances near and far, cut into
// pieces whose starts fall at many phases of them, has many of both.
TEST(decoder_stream, references_from_before_an_in_place_piece_into_it) {
    std::mt19937 rng(3);
    bytes s;
    // 8192 bytes of random literals, then references of 32 bytes from
    // distances near (a pattern that repeats within the copy, shorter
    // than one 16-byte step or not) and far, in turn: eleven of them, so
    // that a piece's start meets each at many phases.
    for (int group = 0; group < 256; ++group) {
        s.insert(s.end(), {0, 0});
        for (int k = 0; k < 32; ++k) s.push_back(static_cast<std::uint8_t>(rng()));
    }
    const std::uint32_t distance_units[] = {1, 3, 8, 9, 15, 20, 50, 2000, 4080, 4094, 4095};
    for (int group = 0; group < 1500; ++group) {
        s.insert(s.end(), {0xFF, 0xFF});
        for (int k = 0; k < 16; ++k) {
            const std::uint32_t token = distance_units[(group * 16 + k) % std::size(distance_units)] << 4 | 15;
            s.insert(s.end(), {static_cast<std::uint8_t>(token >> 8), static_cast<std::uint8_t>(token)});
        }
    }
    const auto dst_len = static_cast<std::uint32_t>(8192 + 1500 * 512);
    for (const std::size_t out_piece : {32768u + 509u, 32768u + 3u, 40000u, 65536u + 31u}) {
        for (const std::size_t in_piece : {4099u, 1u << 20}) {
            SCOPED_TRACE(std::to_string(out_piece) + " out, " + std::to_string(in_piece) + " in");
            expect_same_as_whole(s, dst_len, fixed(in_piece), fixed(out_piece));
        }
    }
}

// While the output is shorter than a history, the history kept for a piece
// decoded in place is all of it, and a reference from the piece that
// reaches one unit further back than the output's start is corrupt at
// that token, as quib_decode says. The first pieces are small, so the
// window has decoded part of the output before the piece in place starts.
TEST(decoder_stream, references_over_an_in_place_piece_to_before_the_output_are_corrupt) {
    std::mt19937 rng(23);
    // 2048 bytes of literals, then a reference of 32 bytes from distance
    // bytes back and 15 literals, then 2048 bytes of literals again.
    const auto literal_groups = [&](bytes& s, int groups) {
        for (int group = 0; group < groups; ++group) {
            s.insert(s.end(), {0, 0});
            for (int k = 0; k < 32; ++k) s.push_back(static_cast<std::uint8_t>(rng()));
        }
    };
    const auto stream_with = [&](std::uint32_t distance) {
        bytes s;
        literal_groups(s, 64);
        const std::uint32_t token = distance / 2 << 4 | 15;
        s.insert(s.end(), {0x80, 0x00, static_cast<std::uint8_t>(token >> 8), static_cast<std::uint8_t>(token)});
        for (int k = 0; k < 30; ++k) s.push_back(static_cast<std::uint8_t>(rng()));
        literal_groups(s, 64);
        return s;
    };
    const std::uint32_t dst_len = 2048 + 32 + 30 + 2048;
    // A call's first piece of each, then large ones.
    const auto first_then = [](std::size_t first, std::size_t then) {
        return [first, then, calls = 0]() mutable { return calls++ == 0 ? first : then; };
    };
    // Reaching the output's start exactly or one unit before it, from
    // within a copy's length of the piece's start or far past it.
    for (const std::uint32_t distance : {6u, 20u, 1200u, 2048u, 2050u, 8190u}) {
        const bytes s = stream_with(distance);
        for (const std::size_t first_in : {1000u, 2170u}) {
            SCOPED_TRACE(std::to_string(distance) + " back, first " + std::to_string(first_in) + " in");
            expect_same_as_whole(s, dst_len, first_then(first_in, 1u << 20), first_then(1000, 65536));
        }
    }
}

// Runs of literal groups, counted on their own by the fast loop, that
// reach the end of an output piece (in place, and in the window) and of
// an input piece: a group too many writes past the piece. Mostly
// literals, as data that does not compress gives, with a group of
// references now and then to end a run anywhere.
TEST(decoder_stream, long_literal_runs_up_to_the_ends_of_pieces) {
    std::mt19937 rng(17);
    bytes s;
    std::uint32_t dst_len = 0;
    for (int group = 0; group < 6000; ++group) {
        if (group > 0 && rng() % 300 == 0) {
            s.insert(s.end(), {0xFF, 0xFF});
            for (int k = 0; k < 16; ++k) s.insert(s.end(), {0x01, 0x0F});  // 32 bytes from 32 back
            dst_len += 16 * 32;
            continue;
        }
        s.insert(s.end(), {0, 0});
        for (int k = 0; k < 32; ++k) s.push_back(static_cast<std::uint8_t>(rng()));
        dst_len += 32;
    }
    for (const std::size_t out_piece : {600u, 8192u + 32u, 32768u, 32768u + 17u, 65536u}) {
        for (const std::size_t in_piece : {4099u, 70000u, 1u << 20}) {
            SCOPED_TRACE(std::to_string(out_piece) + " out, " + std::to_string(in_piece) + " in");
            expect_same_as_whole(s, dst_len, fixed(in_piece), fixed(out_piece));
        }
    }
}

// Statuses, each on a stream annotated token by token.
TEST(decoder_stream, says_why_it_stopped) {
    // 40 00: literal "AB", then reference 00 12 (2 units back, 3 units
    // long), then literal "xy": ABABABABxy.
    const bytes good = {0x40, 0x00, 'A', 'B', 0x00, 0x12, 'x', 'y'};
    EXPECT_EQ(decode_in_pieces(good, 10, fixed(3), fixed(4)).status, quib_done);
    // The stream ends two bytes short of the output asked for.
    EXPECT_EQ(decode_in_pieces(good, 12, fixed(3), fixed(4)).status, quib_need_input);
    // 40 00: "AB", then 00 20: 2 units back from 1 unit in.
    const decoded bad = decode_in_pieces({0x40, 0x00, 'A', 'B', 0x00, 0x20, 'x', 'y'}, 10, fixed(1), fixed(1));
    EXPECT_EQ(bad.status, quib_corrupt);
    EXPECT_EQ(bad.output, (bytes{'A', 'B'}));
    // dst_len 0: done before reading anything.
    std::unique_ptr<std::uint8_t[]> memory(new std::uint8_t[quib_decoder_size()]);
    quib_decoder* d = quib_decoder_init(memory.get(), 0);
    quib_in_buffer in{good.data(), good.size(), 0};
    quib_out_buffer out{nullptr, 0, 0};
    EXPECT_EQ(quib_decoder_run(d, &in, &out), quib_done);
    EXPECT_EQ(in.pos, 0u);
}

// What the header promises for calls at the edges: a run after the end
// touches nothing and says the same again; empty pieces may be null.
TEST(decoder_stream, calls_after_the_end_and_null_empty_pieces) {
    const bytes good = {0x40, 0x00, 'A', 'B', 0x00, 0x12, 'x', 'y'};  // ABABABABxy
    const bytes bad = {0x40, 0x00, 'A', 'B', 0x00, 0x20, 'x', 'y'};   // 2 units back from 1 in
    for (const auto& [stream, status] : {std::pair{good, quib_done}, std::pair{bad, quib_corrupt}}) {
        std::unique_ptr<std::uint8_t[]> memory(new std::uint8_t[quib_decoder_size()]);
        quib_decoder* d = quib_decoder_init(memory.get(), 10);
        std::uint8_t room[16];
        quib_in_buffer in{stream.data(), stream.size(), 0};
        quib_out_buffer out{room, sizeof room, 0};
        ASSERT_EQ(quib_decoder_run(d, &in, &out), status);
        const quib_in_buffer in_before = in;
        const quib_out_buffer out_before = out;
        for (int again = 0; again < 3; ++again) {
            EXPECT_EQ(quib_decoder_run(d, &in, &out), status);
            EXPECT_EQ(in.pos, in_before.pos);
            EXPECT_EQ(out.pos, out_before.pos);
        }
    }
    // Null buffers of size 0, in and out, before any input.
    std::unique_ptr<std::uint8_t[]> memory(new std::uint8_t[quib_decoder_size()]);
    quib_decoder* d = quib_decoder_init(memory.get(), 10);
    quib_in_buffer none_in{nullptr, 0, 0};
    quib_out_buffer none_out{nullptr, 0, 0};
    EXPECT_EQ(quib_decoder_run(d, &none_in, &none_out), quib_need_input);
    const std::size_t encoder_size = quib_encoder_size(1);
    std::unique_ptr<std::uint8_t[]> encoder_memory(new std::uint8_t[encoder_size]);
    quib_encoder* e = nullptr;
    ASSERT_EQ(quib_encoder_init(encoder_memory.get(), encoder_size, 1, nullptr, &e), quib_ok);
    EXPECT_EQ(quib_encoder_run(e, &none_in, &none_out, 0), quib_need_input);
    std::uint8_t room[4];
    quib_out_buffer out{room, sizeof room, 0};
    EXPECT_EQ(quib_encoder_run(e, &none_in, &out, 1), quib_done);  // an empty input: one empty flag word
    EXPECT_EQ(out.pos, 2u);
    EXPECT_EQ(quib_encoder_run(e, &none_in, &out, 1), quib_done);
    EXPECT_EQ(out.pos, 2u);
}

// quib_decoder_output_size against the call it sizes: room of exactly the
// size it gives (in a buffer of that size, for the sanitizers) must be
// filled, with nothing left waiting, from any state a cut leaves: inside
// a flag word or a token, with output waiting from a call that had too
// little room, and at the output's end. For a stream with a
// reference before the start it is an upper bound.
TEST(decoder_stream, output_size_is_what_the_next_call_hands_out) {
    std::mt19937 rng(31);
    for (int trial = 0; trial < 400; ++trial) {
        const stream_shape& shape = shapes[trial % 5];
        const std::size_t tokens = trial % 4 == 0 ? 1 + rng() % 60
                                   : trial % 2 == 0 ? 100 + rng() % 30000
                                                    : 50000 + rng() % 150000;  // pieces that fill in-place room
        const bytes s = random_stream(rng, tokens, shape);
        const std::uint32_t full = static_cast<std::uint32_t>(16 * s.size() + 1);
        const std::uint32_t dst_len = trial % 3 == 0 ? static_cast<std::uint32_t>(rng() % full) : full;
        std::unique_ptr<std::uint8_t[]> memory(new std::uint8_t[quib_decoder_size()]);
        quib_decoder* d = quib_decoder_init(memory.get(), dst_len);
        bytes output;
        quib_status status = quib_need_input;
        for (std::size_t fed = 0; fed < s.size() && status == quib_need_input;) {
            const std::size_t n = std::min<std::size_t>(1 + rng() % (trial % 2 == 0 ? 40 : 70000), s.size() - fed);
            const bytes piece(s.begin() + static_cast<std::ptrdiff_t>(fed), s.begin() + static_cast<std::ptrdiff_t>(fed + n));
            fed += n;
            quib_in_buffer in{piece.data(), piece.size(), 0};
            if (rng() % 3 == 0) {
                // Too little room, a few bytes or a piece decoded in place
                // (the rest of its last group waits in the window): part
                // of the piece taken.
                bytes room(rng() % 2 == 0 ? 1 + rng() % 7 : 32768 + rng() % 3000);
                quib_out_buffer out{room.data(), room.size(), 0};
                status = quib_decoder_run(d, &in, &out);
                output.insert(output.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(out.pos));
                if (status != quib_need_input && status != quib_need_output) break;
            }
            const quib_in_buffer before = in;
            const std::uint32_t size = quib_decoder_output_size(d, &in);
            ASSERT_EQ(in.pos, before.pos);
            std::unique_ptr<std::uint8_t[]> room(new std::uint8_t[size]);
            quib_out_buffer out{room.get(), size, 0};
            status = quib_decoder_run(d, &in, &out);
            output.insert(output.end(), room.get(), room.get() + out.pos);
            ASSERT_NE(status, quib_need_output) << "trial " << trial << ": more than " << size << " bytes";
            if (status == quib_corrupt) {
                EXPECT_LE(out.pos, size);
            } else {
                ASSERT_EQ(out.pos, size) << "trial " << trial;
            }
        }
        std::unique_ptr<std::uint8_t[]> whole(new std::uint8_t[dst_len + 1]);
        const std::uint32_t count =
            quib_decode(s.data(), whole.get(), static_cast<std::uint32_t>(s.size()), dst_len);
        ASSERT_EQ(output.size(), count) << "trial " << trial;
        EXPECT_TRUE(std::equal(output.begin(), output.end(), whole.get())) << "trial " << trial;
    }
}

TEST(decoder_stream, memory_is_constant_and_small) {
    // The dictionary (8190 bytes), a window and a few counters, whatever
    // the output's size.
    EXPECT_LE(quib_decoder_size(), 512u * 1024);
}

}  // namespace
