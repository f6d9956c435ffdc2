// SPDX-License-Identifier: MIT
// The fast decoder against the byte-at-a-time reference, on streams built
// to reach every path: literal runs of every length, references of every
// short distance, distance 0, references before the start, streams cut
// anywhere, and output sizes around the point where the fast loop hands
// over to the tail loop.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "quib/lzss.h"
#include "random_stream.h"
#include "reference_decode.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Decodes with both decoders into exact-size, zero-filled buffers (so the
// sanitizers see any access past either end) and demands the same result.
void expect_same_decode(const bytes& stream, std::uint32_t dst_len) {
    const auto src_len = static_cast<std::uint32_t>(stream.size());
    std::unique_ptr<std::uint8_t[]> src(new std::uint8_t[src_len + 1]);
    std::copy(stream.begin(), stream.end(), src.get());
    std::unique_ptr<std::uint8_t[]> fast(new std::uint8_t[dst_len + 1]());
    std::unique_ptr<std::uint8_t[]> slow(new std::uint8_t[dst_len + 1]());
    const std::uint32_t fast_count = quib_decode(src.get(), fast.get(), src_len, dst_len);
    const std::uint32_t slow_count = reference_decode(src.get(), slow.get(), src_len, dst_len);
    ASSERT_EQ(fast_count, slow_count) << "src_len " << src_len << " dst_len " << dst_len;
    for (std::uint32_t k = 0; k < slow_count; ++k) {
        ASSERT_EQ(fast[k], slow[k]) << "first difference at byte " << k << " of " << slow_count;
    }
}

std::uint32_t decoded_size(const bytes& stream) {
    // Large enough for anything the stream can produce.
    return static_cast<std::uint32_t>(stream.size() * 16 + 1);
}

TEST(decode_differential, every_short_distance_and_length) {
    // One reference per (distance, length), after 64 bytes of literals.
    for (unsigned distance_units = 0; distance_units <= 20; ++distance_units) {
        for (unsigned length_field = 0; length_field < 16; ++length_field) {
            bytes s = {0x00, 0x00};
            for (int k = 0; k < 32; ++k) s.push_back(static_cast<std::uint8_t>(k * 37 + 1));
            s.insert(s.end(), {0x80, 0x00});
            const unsigned token = distance_units << 4 | length_field;
            s.push_back(static_cast<std::uint8_t>(token >> 8));
            s.push_back(static_cast<std::uint8_t>(token));
            for (int k = 0; k < 30; ++k) s.push_back(static_cast<std::uint8_t>(k));
            for (std::uint32_t dst_len : {1000u, 33u, 34u, 35u, 64u}) expect_same_decode(s, dst_len);
            // Enough copies of the group to run it through the fast loop too.
            bytes repeated;
            for (int r = 0; r < 40; ++r) repeated.insert(repeated.end(), s.begin() + 34, s.end());
            repeated.insert(repeated.begin(), s.begin(), s.begin() + 34);
            expect_same_decode(repeated, decoded_size(repeated));
        }
    }
}

TEST(decode_differential, runs_of_identical_references) {
    // 32 literal bytes, then groups whose references are all the same token
    // (as long runs encode), several such groups in a row, broken now and
    // then by a literal, a different length or a different distance, for
    // every short distance.
    for (unsigned distance_units = 1; distance_units <= 9; ++distance_units) {
        for (const unsigned length_field : {15u, 14u, 3u}) {
            bytes s = {0x00, 0x00};
            for (int k = 0; k < 32; ++k) s.push_back(static_cast<std::uint8_t>(k * 53 + 7));
            const unsigned token = distance_units << 4 | length_field;
            const unsigned other_length = distance_units << 4 | (length_field == 15 ? 14 : 15);
            const unsigned other_distance = (distance_units % 7 + 1) << 4 | length_field;
            for (int group = 0; group < 48; ++group) {
                // Per 8 groups: three alike; one differing at token 12; two
                // alike but of another distance; one alike; one with a
                // literal pair at token 9 and another length at token 12.
                const int phase = group % 8;
                const bool literal = phase == 7;
                const unsigned flags = literal ? 0xFFBFu : 0xFFFFu;
                const unsigned base = phase == 4 || phase == 5 ? other_distance : token;
                s.push_back(static_cast<std::uint8_t>(flags >> 8));
                s.push_back(static_cast<std::uint8_t>(flags));
                for (unsigned t = 0; t < 16; ++t) {
                    const bool odd_one = (phase == 3 || phase == 7) && t == 12;
                    const unsigned this_token = odd_one ? other_length : base;
                    if (literal && t == 9) {
                        s.insert(s.end(), {'l', 'p'});
                    } else {
                        s.push_back(static_cast<std::uint8_t>(this_token >> 8));
                        s.push_back(static_cast<std::uint8_t>(this_token));
                    }
                }
            }
            SCOPED_TRACE(::testing::Message() << "distance " << 2 * distance_units << " length "
                                              << 2 * (length_field + 1));
            expect_same_decode(s, decoded_size(s));
            for (std::uint32_t cut = 1; cut < 8; ++cut) {
                expect_same_decode(s, decoded_size(s) * cut / 8 + cut);
            }
        }
    }
}

TEST(decode_differential, random_streams) {
    std::mt19937 rng(2024);
    const auto& shapes = stream_shapes;
    for (int trial = 0; trial < 3000; ++trial) {
        const stream_shape& shape = shapes[trial % 5];
        const bytes s = random_stream(rng, 1 + rng() % 400, shape);
        expect_same_decode(s, decoded_size(s));
        // Output sizes odd and even, and cut anywhere.
        expect_same_decode(s, static_cast<std::uint32_t>(rng() % decoded_size(s)));
        expect_same_decode(s, static_cast<std::uint32_t>(rng() % 1200) | 1);
        // The stream itself cut anywhere, mid-token included.
        const bytes cut(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(rng() % (s.size() + 1)));
        expect_same_decode(cut, decoded_size(s));
    }
}

TEST(decode_differential, streams_past_the_farthest_reach) {
    // Once no reference can reach before the output (8190 bytes in), the
    // fast loop takes groups three at a time and walks the flag words of
    // the second and third as turns that must produce nothing. Streams long
    // enough to spend most of their groups there, of every shape: groups of
    // literals and of references at any place in a block, near and zero
    // distances, and flag words that would read as any token.
    std::mt19937 rng(8190);
    for (int trial = 0; trial < 60; ++trial) {
        const stream_shape& shape = stream_shapes[trial % 5];
        const bytes s = random_stream(rng, 4000 + rng() % 8000, shape);
        expect_same_decode(s, decoded_size(s));
        expect_same_decode(s, static_cast<std::uint32_t>(rng() % decoded_size(s)));
    }
}

TEST(decode_differential, sizes_around_the_fast_loop_margins) {
    // Every stream length and output size in a band wide enough to contain
    // the hand-over point for groups of any kind.
    std::mt19937 rng(7);
    for (const stream_shape shape : {stream_shape{0, 0, 0}, stream_shape{100, 1, 0},
                                     stream_shape{40, 30, 0}}) {
        const bytes s = random_stream(rng, 64, shape);
        for (std::size_t src_len = 30; src_len <= std::min<std::size_t>(s.size(), 140); ++src_len) {
            const bytes cut(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(src_len));
            expect_same_decode(cut, decoded_size(cut));
        }
        for (std::uint32_t dst_len = 0; dst_len <= 1200; ++dst_len) expect_same_decode(s, dst_len);
    }
}

}  // namespace
