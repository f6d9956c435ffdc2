// SPDX-License-Identifier: MIT
// The encoder suites' common ground: the whole-buffer stream every form is
// held to, and a resumable encoder driven over an input in pieces of the
// sizes next_in gives, into room of the sizes next_out gives, each in an
// exact-size buffer of its own so that the sanitizers see any access past
// it, held to the resumable contract on the way.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "quib/lzss.h"

// The stream quib_encode makes of all of input at once on threads threads
// (runner's, or the library's own), at level (0: quib_encode itself, the
// default): what every other form must give byte for byte.
inline std::vector<std::uint8_t> encode_whole(const std::vector<std::uint8_t>& input, unsigned threads = 1,
                                              const quib_runner* runner = nullptr, int level = 0) {
    const auto n = static_cast<std::uint32_t>(input.size());
    const std::size_t work_size = quib_encode_work_size(n, threads);
    std::unique_ptr<std::uint8_t[]> work(new std::uint8_t[work_size]);
    std::vector<std::uint8_t> stream(quib_encode_bound(n));
    std::uint64_t length = 0;
    if (level == 0) {
        EXPECT_EQ(quib_encode(input.data(), stream.data(), n, stream.size(), threads, runner, work.get(),
                              work_size, &length),
                  quib_ok);
    } else {
        EXPECT_EQ(quib_encode_level(input.data(), stream.data(), n, stream.size(), level, threads, runner,
                                    work.get(), work_size, &length),
                  quib_ok);
    }
    stream.resize(length);
    return stream;
}

// run(in, out, finish) runs the encoder once and returns its status.
template <typename Run>
std::vector<std::uint8_t> encode_in_pieces(const std::vector<std::uint8_t>& input,
                                           const std::function<std::size_t()>& next_in,
                                           const std::function<std::size_t()>& next_out, Run run) {
    std::vector<std::uint8_t> stream;
    std::size_t fed = 0;
    std::unique_ptr<std::uint8_t[]> in_piece;
    quib_in_buffer in{nullptr, 0, 0};
    for (;;) {
        if (in.pos == in.size && fed < input.size()) {
            const std::size_t n = std::min(next_in(), input.size() - fed);
            in_piece.reset(new std::uint8_t[n]);
            std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(fed), n, in_piece.get());
            in = {in_piece.get(), n, 0};
            fed += n;
        }
        const bool finish = fed == input.size();
        const std::size_t room = next_out();
        std::unique_ptr<std::uint8_t[]> out_piece(new std::uint8_t[room]);
        quib_out_buffer out{out_piece.get(), room, 0};
        const quib_status status = run(in, out, finish);
        stream.insert(stream.end(), out_piece.get(), out_piece.get() + out.pos);
        if (status == quib_done) break;
        EXPECT_TRUE(status == quib_need_input || status == quib_need_output) << status;
        if (status == quib_need_input) {
            EXPECT_EQ(in.pos, in.size) << "asks for input with input left";
            EXPECT_FALSE(finish) << "asks for input after the end";
            if (finish) break;
        } else if (status != quib_need_output) {
            break;
        }
    }
    return stream;
}
