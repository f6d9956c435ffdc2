// SPDX-License-Identifier: MIT
// quib_encode: every stream decodes back to its input at every level,
// keeps to the tokens every reader agrees on, and at the default level has
// the fewest tokens possible; the levels order their sizes.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "encode_pieces.h"
#include "quib/lzss.h"

namespace {

using bytes = std::vector<std::uint8_t>;

bytes encode(const bytes& input, int level = 0) { return encode_whole(input, 1, nullptr, level); }

// The size passed in is the room given to quib_decode, and its return value becomes the length of
// the result. A decode that reports fewer bytes therefore fails the comparison with the input
// instead of hiding behind trailing zeros.
bytes decode(const bytes& stream, std::size_t size) {
    bytes out(size);
    out.resize(quib_decode(stream.data(), out.data(), static_cast<std::uint32_t>(stream.size()),
                           static_cast<std::uint32_t>(size)));
    return out;
}

// Walks the stream's tokens and fails on anything another reader of the
// format could take differently. Returns the number of tokens, and in
// *references how many are references.
std::uint64_t check_portable(const bytes& stream, std::size_t input_size, std::uint64_t* references = nullptr) {
    std::uint64_t tokens = 0;
    std::uint64_t copies = 0;
    std::size_t i = 0;
    std::size_t produced = 0;
    while (i + 2 <= stream.size()) {
        const unsigned flags = stream[i] << 8 | stream[i + 1];
        i += 2;
        for (int k = 0; k < 16 && i < stream.size(); ++k, ++tokens) {
            if (flags & (0x8000u >> k)) {
                EXPECT_LE(i + 2, stream.size()) << "half a back-reference";
                const unsigned t = stream[i] << 8 | stream[i + 1];
                const std::size_t distance = (t >> 4) * 2;
                EXPECT_NE(distance, 0u) << "distance 0 at output " << produced;
                EXPECT_LE(distance, produced) << "reaches before the start at " << produced;
                produced += (t & 15) * 2 + 2;
                i += 2;
                ++copies;
            } else {
                const bool lone = i + 1 == stream.size();
                EXPECT_TRUE(!lone || input_size % 2 == 1) << "lone literal byte, even input";
                produced += lone ? 1 : 2;
                i += lone ? 1 : 2;
            }
        }
    }
    EXPECT_EQ(i, stream.size()) << "a stray byte after the last token";
    EXPECT_EQ(produced, input_size) << "the stream says more or less than the input";
    if (references != nullptr) *references = copies;
    return tokens;
}

// Every token of a stream, with where its output starts.
struct listed_token {
    std::size_t output;
    bool reference;
    std::size_t distance;  // bytes
    std::size_t length;    // bytes
};
std::vector<listed_token> tokens_of(const bytes& stream) {
    std::vector<listed_token> list;
    std::size_t i = 0;
    std::size_t produced = 0;
    while (i + 2 <= stream.size()) {
        const unsigned flags = stream[i] << 8 | stream[i + 1];
        i += 2;
        for (int k = 0; k < 16 && i < stream.size(); ++k) {
            if (flags & (0x8000u >> k)) {
                const unsigned t = stream[i] << 8 | stream[i + 1];
                list.push_back({produced, true, (t >> 4) * 2u, (t & 15) * 2u + 2});
                i += 2;
            } else {
                list.push_back({produced, false, 0, i + 1 == stream.size() ? 1u : 2u});
                i += list.back().length;
            }
            produced += list.back().length;
        }
    }
    return list;
}

// At every level: a stream within the bound, back to the input, portable.
void expect_round_trip(const bytes& input) {
    for (int level = QUIB_MIN_LEVEL; level <= QUIB_MAX_LEVEL; ++level) {
        SCOPED_TRACE(::testing::Message() << "level " << level);
        const bytes stream = encode(input, level);
        ASSERT_FALSE(stream.empty());
        EXPECT_LE(stream.size(), quib_encode_bound(static_cast<std::uint32_t>(input.size())));
        EXPECT_EQ(decode(stream, input.size()), input);
        check_portable(stream, input.size());
    }
}

// The same arguments give the same bytes. An alphabet of 2 yields only 'a' and 'b'; 256 reaches
// every byte value, because the sum wraps in the cast.
bytes random_bytes(std::size_t n, unsigned alphabet, std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>('a' + rng() % alphabet);
    return b;
}

// Distances are even, so an odd period such as 3 first lines up again 6 bytes back.
bytes periodic(std::size_t period, std::size_t n) {
    bytes b(n);
    for (std::size_t k = 0; k < n; ++k) b[k] = static_cast<std::uint8_t>('A' + k % period);
    return b;
}

TEST(encode, small_and_odd_inputs_round_trip) {
    for (std::size_t n = 0; n <= 70; ++n) {
        SCOPED_TRACE(n);
        expect_round_trip(random_bytes(n, 2, static_cast<std::uint32_t>(n)));
    }
}

// A stream has a flag word even when it has no tokens. The single 'z' is a lone literal under a
// clear flag bit.
TEST(encode, empty_input_is_one_empty_flag_word) {
    EXPECT_EQ(encode({}), (bytes{0x00, 0x00}));
    EXPECT_EQ(encode({'z'}), (bytes{0x00, 0x00, 'z'}));
}

TEST(encode, periodic_inputs_round_trip) {
    for (std::size_t period = 1; period <= 40; ++period) {
        SCOPED_TRACE(period);
        expect_round_trip(periodic(period, 997));
        expect_round_trip(periodic(period, 1000));
    }
}

TEST(encode, runs_shrink_to_full_length_copies) {
    const bytes run(64 * 1024, 'r');
    const bytes stream = encode(run);
    // The first copy can only reach back 2 bytes yet is 32 long, so the decoder has to read bytes
    // that the same copy has just written.
    EXPECT_EQ(decode(stream, run.size()), run);
    // One literal pair, then copies of 32 bytes: ceil((65536 - 2) / 32) of them.
    EXPECT_EQ(check_portable(stream, run.size()), 1u + 2048u);
}

// The 12-bit distance field ends at 4095 pairs, which is 8190 bytes; 8192 would need 4096.
TEST(encode, matches_at_and_beyond_the_window_edge) {
    // 'head' recurs at byte distance 8190 (the farthest a token reaches) in
    // one input and 8192 in the other; only the first can use it.
    const bytes head = random_bytes(64, 256, 7);
    for (const std::size_t distance : {std::size_t{8190}, std::size_t{8192}}) {
        SCOPED_TRACE(distance);
        bytes input = random_bytes(distance, 256, 8);
        std::copy(head.begin(), head.end(), input.begin());
        input.insert(input.end(), head.begin(), head.end());
        const bytes stream = encode(input);
        EXPECT_EQ(decode(stream, input.size()), input);
        const std::uint64_t tokens = check_portable(stream, input.size());
        const std::uint64_t all_literal = input.size() / 2;
        if (distance == 8190) {
            // With 8190 + 64 bytes there are 4127 literal pairs; the copies replace 32 of them by
            // 2 tokens, leaving 4097.
            EXPECT_EQ(tokens, all_literal - 32 + 2);  // 64 bytes as two 32-byte copies
        } else {
            EXPECT_EQ(tokens, all_literal);
        }
    }
}

TEST(encode, large_inputs_round_trip) {
    expect_round_trip(random_bytes(200000, 256, 1));  // incompressible
    expect_round_trip(random_bytes(200000, 3, 2));    // many short matches
    bytes mixed = random_bytes(50000, 256, 3);
    for (int k = 0; k < 20; ++k) mixed.insert(mixed.end(), mixed.begin() + k * 997, mixed.begin() + k * 997 + 300);
    expect_round_trip(mixed);  // matches much longer than 32 bytes
}

TEST(encode, incompressible_input_grows_by_flag_words_only) {
    for (const std::uint32_t n : {1u, 31u, 32u, 33u, 100000u}) {
        for (const int level : {1, 5, 9}) {
            const bytes stream = encode(random_bytes(n, 256, n), level);
            EXPECT_LE(stream.size(), n + 2 * ((n + 31) / 32)) << "level " << level;
        }
    }
}

// Text-like bytes: words of a small vocabulary, and lines that come back.
bytes text_like(std::size_t n, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> words;
    for (int k = 0; k < 300; ++k) {
        std::string w;
        for (std::size_t len = 2 + rng() % 9; w.size() < len;) w.push_back(static_cast<char>('a' + rng() % 26));
        words.push_back(w);
    }
    bytes b;
    while (b.size() < n) {
        if (b.size() > 2000 && rng() % 20 == 0) {
            const std::size_t from = rng() % (b.size() - 1000);
            b.insert(b.end(), b.begin() + static_cast<std::ptrdiff_t>(from),
                     b.begin() + static_cast<std::ptrdiff_t>(from + 200 + rng() % 600));
        }
        const std::string& w = words[std::min(rng() % words.size(), rng() % words.size())];
        b.insert(b.end(), w.begin(), w.end());
        b.push_back(rng() % 12 == 0 ? '\n' : ' ');
    }
    b.resize(n);
    return b;
}

// The default is the best level, quib_encode's stream; a level out of
// range is taken as the nearest end; sizes never grow from 1 to 9.
TEST(encode, levels_order_their_sizes_and_the_default_is_the_best) {
    const bytes input = text_like(300000, 5);
    const bytes best = encode(input);
    EXPECT_EQ(encode(input, QUIB_DEFAULT_LEVEL), best);
    EXPECT_EQ(encode(input, QUIB_MAX_LEVEL), best);
    EXPECT_EQ(encode(input, 42), best);
    EXPECT_EQ(encode(input, -3), encode(input, QUIB_MIN_LEVEL));
    std::size_t larger = ~std::size_t{0};
    for (int level = QUIB_MIN_LEVEL; level <= QUIB_MAX_LEVEL; ++level) {
        const std::size_t size = encode(input, level).size();
        EXPECT_LE(size, larger) << "level " << level;
        larger = size;
    }
    // The fastest is not far off: within a tenth of the best here.
    EXPECT_LE(encode(input, QUIB_MIN_LEVEL).size(), best.size() * 11 / 10);
}

// The fewest tokens for input, and of the parses with that many the fewest
// references, found by trying every distance and length at every unit
// position.
struct fewest {
    std::uint64_t tokens;
    std::uint64_t references;
};
fewest fewest_tokens(const bytes& input) {
    const std::size_t units = input.size() / 2;
    auto unit = [&](std::size_t u) { return input[2 * u] << 8 | input[2 * u + 1]; };
    // Tokens, then references, from each position on.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> best(units + 1, {0, 0});
    for (std::size_t p = units; p-- > 0;) {
        best[p] = {best[p + 1].first + 1, best[p + 1].second};
        for (std::size_t d = 1; d <= p && d <= 4095; ++d) {
            for (std::size_t len = 1; len <= 16 && p + len <= units; ++len) {
                if (unit(p + len - 1) != unit(p + len - 1 - d)) break;
                if (len >= 2) best[p] = std::min(best[p], {best[p + len].first + 1, best[p + len].second + 1});
            }
        }
    }
    return {best[0].first + input.size() % 2, best[0].second};
}

// Literals and copies both take two bytes, so the fewest tokens also give the smallest stream. The
// odd tail saves one byte: 17 tokens with an odd input take 4 + 34 - 1 = 37. Zero tokens are a
// separate case because the formula would give 0, while the empty stream still has its flag word.
std::uint64_t smallest_stream(std::uint64_t tokens, bool odd) {
    if (tokens == 0) return 2;
    return 2 * ((tokens + 15) / 16) + 2 * tokens - (odd ? 1 : 0);
}

TEST(encode, stream_size_is_the_minimum) {
    std::mt19937 rng(42);
    for (int trial = 0; trial < 400; ++trial) {
        const std::size_t n = rng() % 400;
        const unsigned alphabet = 1 + rng() % 4;
        const bytes input = random_bytes(n, alphabet, rng());
        SCOPED_TRACE(::testing::Message() << "n=" << n << " alphabet=" << alphabet);
        const bytes stream = encode(input);
        const fewest least = fewest_tokens(input);
        ASSERT_EQ(stream.size(), smallest_stream(least.tokens, n % 2 == 1));
        // Inputs within one of the walk's cells: of the parses that small,
        // one with the fewest references, which the decoder copies.
        std::uint64_t references = 0;
        check_portable(stream, n, &references);
        ASSERT_EQ(references, least.references);
    }
}

TEST(encode, stream_size_is_the_minimum_across_the_window) {
    // Low-entropy data several windows long: old candidates leave the tree
    // while near ones keep arriving.
    for (const unsigned alphabet : {2u, 3u}) {
        const bytes input = random_bytes(20000, alphabet, alphabet);
        const bytes stream = encode(input);
        EXPECT_EQ(stream.size(), smallest_stream(fewest_tokens(input).tokens, false));
    }
}

// Where two matches are as long, the stream is as long with either, and
// one from 32 units back or more decodes faster than a nearer one: every
// level that meets both takes the far one. Here S (4 units), 40 units that
// differ from it, S, S and one unit: at the third S, the second is 4 units
// back and the first 48, both a 4-unit match.
TEST(encode, of_two_matches_as_long_the_far_one_is_taken) {
    bytes input = {1, 2, 3, 4, 5, 6, 7, 8};
    std::mt19937 rng(7);
    for (int k = 0; k < 80; ++k) input.push_back(static_cast<std::uint8_t>(0x80 + rng() % 0x70));
    for (int copy = 0; copy < 2; ++copy) input.insert(input.end(), input.begin(), input.begin() + 8);
    input.insert(input.end(), {0xF0, 0xF0});
    // The fastest level looks at the newest candidate alone.
    for (int level = QUIB_MIN_LEVEL + 1; level <= QUIB_MAX_LEVEL; ++level) {
        SCOPED_TRACE(::testing::Message() << "level " << level);
        bool found = false;
        for (const listed_token& t : tokens_of(encode(input, level))) {
            if (t.output != 96) continue;
            found = true;
            EXPECT_TRUE(t.reference);
            EXPECT_EQ(t.distance, 96u) << "bytes back";
            EXPECT_EQ(t.length, 8u);
        }
        EXPECT_TRUE(found) << "no token starts at the third S";
    }
}

// The fastest level's parse, written plainly, token by token and apart from
// the library's loops on purpose (they take a fast path while a whole
// match fits before a block's end, and an exact one after): at each stop,
// the newest earlier position with the same hash of its two units, taken
// if within the window; every position with two units goes into the
// table, in order; after 64 literals in a row the stops are 2, 3, ...
// units apart; every 2048 units a block starts afresh, with the table
// kept.
bytes fastest_level_model(const bytes& input) {
    const std::size_t units = input.size() / 2;
    const auto be32 = [&](std::size_t u) {
        return std::uint32_t{input[2 * u]} << 24 | input[2 * u + 1] << 16 | input[2 * u + 2] << 8 | input[2 * u + 3];
    };
    const auto hash = [&](std::size_t u) { return (be32(u) * 2654435761u) >> 16; };
    std::vector<std::int64_t> heads(1u << 16, -1);
    const auto insert = [&](std::size_t u) {
        if (u + 1 < units) heads[hash(u)] = static_cast<std::int64_t>(u);
    };
    std::vector<std::pair<bool, unsigned>> tokens;  // reference?, the token (a literal's: its unit)
    const auto literal = [&](std::size_t u) { tokens.push_back({false, input[2 * u] << 8 | input[2 * u + 1]}); };
    for (std::size_t block = 0; block < units; block += 2048) {
        const std::size_t block_end = std::min(units, block + 2048);
        std::size_t literals = 0;
        for (std::size_t p = block; p < block_end;) {
            std::size_t length = 0;
            std::size_t distance = 0;
            if (p + 1 < units) {
                const std::int64_t c = heads[hash(p)];
                insert(p);
                if (c >= 0 && p - static_cast<std::size_t>(c) <= 4095) {
                    distance = p - static_cast<std::size_t>(c);
                    const auto unit = [&](std::size_t u) { return input[2 * u] << 8 | input[2 * u + 1]; };
                    while (length < 16 && p + length < block_end && unit(p + length) == unit(p + length - distance)) {
                        ++length;
                    }
                }
            }
            if (length >= 2) {
                tokens.push_back({true, static_cast<unsigned>(distance << 4 | (length - 1))});
                for (std::size_t q = p + 1; q < p + length; ++q) insert(q);
                p += length;
                literals = 0;
                continue;
            }
            literal(p);
            const std::size_t step = literals < 64 ? 1 : std::min<std::size_t>(1 + literals / 64, block_end - p);
            ++literals;
            for (std::size_t q = p + 1; q < p + step; ++q) {
                literal(q);
                insert(q);
            }
            p += step;
        }
    }
    bytes stream;
    const bool odd = input.size() % 2 == 1;
    const std::size_t count = tokens.size() + (odd ? 1 : 0);
    for (std::size_t t = 0; t < count || (count == 0 && stream.empty()); t += 16) {
        unsigned flags = 0;
        bytes group;
        for (std::size_t k = t; k < std::min(count, t + 16); ++k) {
            if (k == tokens.size()) {
                group.push_back(input.back());  // an odd input's last byte
                continue;
            }
            if (tokens[k].first) flags |= 0x8000u >> (k - t);
            group.push_back(static_cast<std::uint8_t>(tokens[k].second >> 8));
            group.push_back(static_cast<std::uint8_t>(tokens[k].second));
        }
        stream.push_back(static_cast<std::uint8_t>(flags >> 8));
        stream.push_back(static_cast<std::uint8_t>(flags));
        stream.insert(stream.end(), group.begin(), group.end());
    }
    return stream;
}

// The fastest level's loops against the model, on inputs that make each of
// their paths: short and long matches, long runs of literals (the skips),
// matches cut at a block's end, a block's last units, an odd last byte.
TEST(encode, fastest_level_is_its_parse_token_for_token) {
    std::mt19937 rng(11);
    bytes mixed;  // text, then noise long enough to skip, then runs, again and again
    while (mixed.size() < 60000) {
        const bytes text = text_like(200 + rng() % 3000, rng());
        mixed.insert(mixed.end(), text.begin(), text.end());
        for (std::size_t k = rng() % 1500; k-- > 0;) mixed.push_back(static_cast<std::uint8_t>(rng()));
        mixed.insert(mixed.end(), rng() % 200, static_cast<std::uint8_t>(rng()));
    }
    // Noise up to a block's last units, where the skips carry on, then a
    // repeat of it that a stop must land in.
    bytes noise_then_repeat = random_bytes(4096 - 24, 256, 9);
    noise_then_repeat.insert(noise_then_repeat.end(), noise_then_repeat.begin(), noise_then_repeat.begin() + 200);
    const struct {
        const char* name;
        bytes input;
    } cases[] = {
        {"empty", {}},
        {"one byte", {7}},
        {"short", periodic(3, 41)},
        {"text", text_like(50001, 3)},
        {"noise", random_bytes(20000, 256, 4)},
        {"zeros", bytes(4096 * 3 + 5, 0)},
        {"period of 5 units", periodic(10, 4096 * 2 + 30)},
        {"mixed", mixed},
        {"noise, then a repeat in a block's last units", noise_then_repeat},
    };
    for (const auto& c : cases) {
        for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{17}}) {
            if (cut > c.input.size()) continue;
            const bytes input(c.input.begin(), c.input.end() - static_cast<std::ptrdiff_t>(cut));
            SCOPED_TRACE(::testing::Message() << c.name << ", " << input.size() << " bytes");
            EXPECT_EQ(encode(input, QUIB_MIN_LEVEL), fastest_level_model(input));
        }
    }
}

}  // namespace
