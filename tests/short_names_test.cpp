// SPDX-License-Identifier: MIT
// The short names: lzss_decode, the format's own name for its decoder,
// and the deprecated forwards kept for callers of 0.1. Each gives what its
// quib_ target gives. The rest of the tree builds without them.
#undef QUIB_NO_SHORT_NAMES
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "quib/lzss.h"

namespace {

// "ABCD", then a reference 4 bytes back and 4 long, then "xy".
const std::vector<std::uint8_t> stream = {0x20, 0x00, 'A', 'B', 'C', 'D', 0x00, 0x21, 'x', 'y'};

TEST(short_names, forward_to_their_targets) {
    std::uint8_t out[10] = {};
    EXPECT_EQ(lzss_decode(stream.data(), out, static_cast<std::uint32_t>(stream.size()), sizeof out), 10u);
    EXPECT_EQ(std::vector<std::uint8_t>(out, out + 10),
              (std::vector<std::uint8_t>{'A', 'B', 'C', 'D', 'A', 'B', 'C', 'D', 'x', 'y'}));
    EXPECT_EQ(lzss_encode_bound(1000), quib_encode_bound(1000));
    EXPECT_EQ(lzss_decoder_size(), quib_decoder_size());
    EXPECT_EQ(lzss_usable_threads(), quib_usable_threads());
    EXPECT_EQ(LZSS_MAX_THREADS, QUIB_MAX_THREADS);

    std::unique_ptr<std::uint8_t[]> memory(new std::uint8_t[lzss_decoder_size()]);
    lzss_decoder* d = lzss_decoder_init(memory.get(), 10);
    lzss_in_buffer in{stream.data(), stream.size(), 0};
    std::uint8_t room[10];
    lzss_out_buffer piece{room, sizeof room, 0};
    const lzss_status status = lzss_decoder_run(d, &in, &piece);
    EXPECT_EQ(status, lzss_done);
    EXPECT_EQ(std::vector<std::uint8_t>(room, room + piece.pos), std::vector<std::uint8_t>(out, out + 10));

    static_assert(std::is_same_v<lzss_status, quib_status> && std::is_same_v<lzss_runner, quib_runner> &&
                  std::is_same_v<lzss_job, quib_job>);
    static_assert(lzss_need_input == quib_need_input && lzss_need_output == quib_need_output &&
                  lzss_done == quib_done && lzss_corrupt == quib_corrupt &&
                  lzss_input_too_long == quib_input_too_long);
}

}  // namespace
