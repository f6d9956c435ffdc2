// SPDX-License-Identifier: MIT
// quib_decode on hand-made streams: each row is a stream, the output size
// offered, and the bytes that must come out.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "quib/lzss.h"

namespace {

using bytes = std::vector<std::uint8_t>;

struct decode_case {
    const char* name;
    bytes stream;
    std::uint32_t dst_len;
    std::string expected;  // output bytes, which is also the count expected
};

// A case prints as its name, in test output as in ctest's list.
void PrintTo(const decode_case& c, std::ostream* os) { *os << c.name; }

bytes concat(std::initializer_list<bytes> parts) {
    bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

const std::string thirty_two = "0123456789abcdefghijklmnopqrstuv";

const decode_case cases[] = {
    // flag 20 00: third token is a reference; 00 23 = distance 2 units, 4 units long.
    {"reference_in_mid_group", {0x20, 0x00, 'A', 'B', 'C', 'D', 0x00, 0x23, 'x', 'y'}, 14,
     "ABCDABCDABCDxy"},
    {"full_output_cuts_a_literal_pair", {0x20, 0x00, 'A', 'B', 'C', 'D', 0x00, 0x23, 'x', 'y'}, 13,
     "ABCDABCDABCDx"},
    // 00 12: distance 1 unit (2 bytes), 3 units: overlaps what it writes.
    {"overlapping_copy_repeats_the_last_bytes", {0x40, 0x00, 'A', 'B', 0x00, 0x12, 'x', 'y'}, 10,
     "ABABABABxy"},
    // 00 1F: length field 15 is the longest copy, 32 bytes.
    {"longest_copy_then_stream_ends", {0x40, 0x00, 'A', 'B', 0x00, 0x1F}, 40,
     "ABABABABABABABABABABABABABABABABAB"},
    // 00 01: distance 0 keeps the zero-filled buffer's bytes.
    {"distance_zero_gives_zeros", {0x40, 0x00, 'A', 'B', 0x00, 0x01, 'x', 'y'}, 8,
     std::string("AB\0\0\0\0xy", 8)},
    {"odd_last_byte_emitted_alone", {0x00, 0x00, 'A', 'B', 'C'}, 4, "ABC"},
    {"half_a_reference_dropped", {0x40, 0x00, 'A', 'B', 0x00}, 8, "AB"},
    {"empty_stream", {}, 8, ""},
    {"lone_flag_byte", {0x00}, 8, ""},
    {"flag_word_alone", {0x00, 0x00}, 8, ""},
    // 16 literal pairs fill the first group; the next flag word 80 00 makes
    // the first token of the second group a reference: 01 01 = 16 units back, 2 long.
    {"second_flag_word_read_after_sixteen_tokens",
     concat({{0x00, 0x00}, text(thirty_two), {0x80, 0x00, 0x01, 0x01}}), 36, thirty_two + "0123"},
    {"copy_stops_when_output_full", {0x40, 0x00, 'A', 'B', 0x00, 0x17, 'x', 'y'}, 5, "ABABA"},
    {"bytes_after_full_output_ignored", {0x00, 0x00, 'A', 'B', 'C', 'D'}, 2, "AB"},
    // 00 20: distance 2 units at output position 2 (1 unit): before the start.
    {"reference_before_output_start_stops", {0x40, 0x00, 'A', 'B', 0x00, 0x20, 'x', 'y'}, 8,
     "AB"},
    {"reference_as_first_token_stops", {0x80, 0x00, 0x00, 0x10}, 8, ""},
    {"reference_reaching_exactly_to_start", {0x40, 0x00, 'A', 'B', 0x00, 0x10}, 4, "ABAB"},
    {"empty_output_writes_nothing", {0x00, 0x00, 'A', 'B'}, 0, ""},
    {"empty_output_distance_zero", {0x80, 0x00, 0x00, 0x0F}, 0, ""},
};

class decode : public ::testing::TestWithParam<decode_case> {};

TEST_P(decode, produces_expected_bytes_and_count) {
    const decode_case& c = GetParam();
    // One guard byte past dst_len catches a store beyond the output.
    bytes dst(c.dst_len + 1, 0);
    dst[c.dst_len] = 0xEE;
    const std::uint32_t count = quib_decode(c.stream.data(), dst.data(),
                                            static_cast<std::uint32_t>(c.stream.size()), c.dst_len);
    ASSERT_EQ(count, c.expected.size());
    EXPECT_EQ(std::string(dst.begin(), dst.begin() + count), c.expected);
    EXPECT_EQ(dst[c.dst_len], 0xEE) << "wrote past dst_len";
}

INSTANTIATE_TEST_SUITE_P(streams, decode, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Every status and header check has a text of its own, in the library's
// terms: none is empty, none is another's, and a value outside the lists
// says it is unknown.
TEST(result_words, each_status_has_a_text_of_its_own) {
    const quib_status statuses[] = {quib_ok,      quib_need_input, quib_need_output,   quib_done,
                                    quib_corrupt, quib_truncated,  quib_input_too_long, quib_memory_too_small,
                                    quib_write_failed};
    const quib_header_check checks[] = {quib_header_ok, quib_header_stream_missing, quib_header_invalid};
    std::vector<std::string> texts;
    for (const quib_status s : statuses) texts.emplace_back(quib_status_text(s));
    for (const quib_header_check c : checks) texts.emplace_back(quib_header_check_text(c));
    for (std::size_t a = 0; a < texts.size(); ++a) {
        EXPECT_FALSE(texts[a].empty()) << a;
        for (std::size_t b = a + 1; b < texts.size(); ++b) EXPECT_NE(texts[a], texts[b]) << a << " " << b;
    }
    EXPECT_STREQ(quib_status_text(quib_ok), "Success");
    EXPECT_STREQ(quib_status_text(static_cast<quib_status>(99)), "Unknown status");
    EXPECT_STREQ(quib_header_check_text(static_cast<quib_header_check>(-1)), "Unknown header check");
    EXPECT_EQ(quib_ok, 0) << "success is 0, as C callers test it";
}

// Any negative count of bytes after the header means "not known": only a
// compressed_size of 0 is missing then.
TEST(result_words, header_check_takes_any_negative_as_unknown) {
    for (const std::int64_t unknown : {std::int64_t{-1}, std::int64_t{-5}, INT64_MIN}) {
        EXPECT_EQ(quib_check_header({10, 160}, unknown), quib_header_ok);
        EXPECT_EQ(quib_check_header({0, 0}, unknown), quib_header_stream_missing);
        EXPECT_EQ(quib_check_header({10, 161}, unknown), quib_header_invalid);
    }
}

}  // namespace
