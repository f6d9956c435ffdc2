// SPDX-License-Identifier: MIT
// The resumable encoder on one thread against quib_encode: byte for byte
// the same stream however the input and the output are cut, on inputs
// that reach every part of it (the empty input, odd lengths, matches
// across a cut, matches reaching across many rounds).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "encode_pieces.h"
#include "quib/lzss.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using piece_sizes = std::function<std::size_t()>;

bytes encode_in_pieces(const bytes& input, const piece_sizes& next_in, const piece_sizes& next_out) {
    const std::size_t size = quib_encoder_size(1);
    std::unique_ptr<std::uint8_t[]> memory(new std::uint8_t[size]);
    quib_encoder* encoder = nullptr;
    EXPECT_EQ(quib_encoder_init(memory.get(), size, 1, nullptr, &encoder), quib_ok);
    return ::encode_in_pieces(input, next_in, next_out, [encoder](quib_in_buffer& in, quib_out_buffer& out, bool finish) {
        return quib_encoder_run(encoder, &in, &out, finish);
    });
}

piece_sizes fixed(std::size_t n) {
    return [n] { return n; };
}

// Text with repeats near and far, bytes that never repeat, and periods.
bytes sample_input(std::mt19937& rng, std::size_t size, int kind) {
    static const std::vector<std::string> words = {"the ", "stream ", "of ", "tokens ", "and ",
                                                   "flag ", "words\n", "copy ", "back ", "x"};
    bytes b;
    while (b.size() < size) {
        switch (kind) {
            case 0: {
                const std::string& w = words[rng() % words.size()];
                b.insert(b.end(), w.begin(), w.end());
                break;
            }
            case 1: b.push_back(static_cast<std::uint8_t>(rng())); break;
            case 2: b.push_back(static_cast<std::uint8_t>("abc"[b.size() % 3])); break;
            default:
                // Long-range repeats: a block from up to 8 KiB back, now and then.
                if (b.size() > 64 && rng() % 4 == 0) {
                    const std::size_t from = b.size() - 1 - rng() % std::min<std::size_t>(b.size() - 1, 8200);
                    for (std::size_t k = 0; k < 40 && from + k < b.size(); ++k) b.push_back(b[from + k]);
                } else {
                    b.push_back(static_cast<std::uint8_t>(rng() % 7));
                }
        }
    }
    b.resize(size);
    return b;
}

TEST(encoder_stream, small_inputs_in_one_byte_pieces) {
    std::mt19937 rng(3);
    for (std::size_t size : {0, 1, 2, 3, 31, 32, 33, 63, 64, 65, 66, 67, 200, 1001}) {
        for (int kind = 0; kind < 4; ++kind) {
            SCOPED_TRACE(::testing::Message() << "size " << size << " kind " << kind);
            const bytes input = sample_input(rng, size, kind);
            const bytes whole = encode_whole(input);
            EXPECT_EQ(encode_in_pieces(input, fixed(1), fixed(1)), whole);
            EXPECT_EQ(encode_in_pieces(input, fixed(1), fixed(1 << 20)), whole);
            EXPECT_EQ(encode_in_pieces(input, fixed(1 << 20), fixed(1)), whole);
        }
    }
}

TEST(encoder_stream, random_cuts_across_many_windows) {
    std::mt19937 rng(99);
    for (int trial = 0; trial < 24; ++trial) {
        const int kind = trial % 4;
        // Up to about 600 KiB: several slides of the window.
        const std::size_t size = trial < 4 ? 70000 + trial : 1 + rng() % 600000;
        const bytes input = sample_input(rng, size, kind);
        const std::size_t largest_in = trial % 2 == 0 ? 100 : 200000;
        const std::size_t largest_out = trial % 3 == 0 ? 50 : 300000;
        SCOPED_TRACE(::testing::Message() << "size " << size << " kind " << kind);
        EXPECT_EQ(encode_in_pieces(input, [&] { return 1 + rng() % largest_in; },
                                   [&] { return 1 + rng() % largest_out; }),
                  encode_whole(input));
    }
}

TEST(encoder_stream, memory_is_constant_and_a_few_mib_a_thread) {
    EXPECT_LE(quib_encoder_size(1), 4u << 20);
    EXPECT_LE(quib_encoder_size(4), 4 * (4u << 20));
}

}  // namespace
