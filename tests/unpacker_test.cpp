// SPDX-License-Identifier: MIT
// The container decoder (quib_unpack, and the unpacker in pieces) against
// the stream decoder and quib's order of checks: the same bytes as
// quib_decode of the declared stream, a cut container told as cut before
// anything else, and the same verdict however the container and the
// output are cut, with the input's size known or not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "quib/lzss.h"
#include "random_stream.h"

namespace {

using bytes = std::vector<std::uint8_t>;

bytes container_of(const bytes& stream, std::uint32_t compressed_size, std::uint32_t uncompressed_size) {
    bytes c(QUIB_HEADER_SIZE);
    quib_write_header(c.data(), nullptr, {compressed_size, uncompressed_size});
    c.insert(c.end(), stream.begin(), stream.end());
    return c;
}

struct unpacked {
    bytes output;
    quib_status status;
};

// The unpacker fed in pieces of in_piece bytes, with room of out_piece
// bytes, each piece in an exact-size buffer so the sanitizers see any
// access past it; size_known gives it the container's size.
unpacked unpack_in_pieces(const bytes& container, std::size_t in_piece, std::size_t out_piece, bool size_known) {
    std::unique_ptr<std::max_align_t[]> memory(
        new std::max_align_t[quib_unpacker_size() / sizeof(std::max_align_t) + 1]);
    quib_unpacker* u =
        quib_unpacker_init(memory.get(), size_known ? static_cast<std::int64_t>(container.size()) : -1);
    unpacked result{{}, quib_need_input};
    std::size_t fed = 0;
    std::unique_ptr<std::uint8_t[]> piece;
    quib_in_buffer in{nullptr, 0, 0};
    for (int rounds = 0; rounds < 10'000'000; ++rounds) {
        if (in.pos == in.size && result.status == quib_need_input) {
            const std::size_t n = std::min(in_piece, container.size() - fed);
            piece.reset(new std::uint8_t[n + 1]);
            std::copy(container.begin() + static_cast<std::ptrdiff_t>(fed),
                      container.begin() + static_cast<std::ptrdiff_t>(fed + n), piece.get());
            in = {piece.get(), n, 0};
            fed += n;
        }
        std::unique_ptr<std::uint8_t[]> room(new std::uint8_t[out_piece]);
        quib_out_buffer out{room.get(), out_piece, 0};
        result.status = quib_unpacker_run(u, &in, &out, fed == container.size());
        EXPECT_LE(in.pos, in.size);
        result.output.insert(result.output.end(), room.get(), room.get() + out.pos);
        if (result.status != quib_need_input && result.status != quib_need_output) {
            // Sticky, and touching nothing.
            quib_out_buffer again{room.get(), out_piece, 0};
            const std::size_t in_at = in.pos;
            EXPECT_EQ(quib_unpacker_run(u, &in, &again, 1), result.status);
            EXPECT_EQ(again.pos, 0u);
            EXPECT_EQ(in.pos, in_at);
            return result;
        }
    }
    ADD_FAILURE() << "no end";
    return result;
}

// What every form must say of container: the whole-buffer form's verdict
// and output, then the unpacker's in every way of cutting it.
void expect_every_form_says(const bytes& container, quib_status expected, const bytes& expected_output) {
    quib_header header{0, 0};
    if (container.size() >= QUIB_HEADER_SIZE) header = quib_read_header(container.data());
    bytes whole(header.uncompressed_size);
    std::uint64_t produced = 0;
    const quib_status status = quib_unpack(container.data(), container.size(), whole.data(), whole.size(), &produced);
    EXPECT_EQ(status, expected == quib_done ? quib_ok : expected);
    if (expected == quib_done) {
        EXPECT_EQ(produced, whole.size());
        EXPECT_EQ(whole, expected_output);
    }
    for (const bool size_known : {true, false}) {
        for (const std::size_t in_piece : {std::size_t{1}, std::size_t{7}, std::size_t{53}, container.size() + 1}) {
            for (const std::size_t out_piece : {std::size_t{1}, std::size_t{33}, std::size_t{1} << 16}) {
                SCOPED_TRACE("in " + std::to_string(in_piece) + ", out " + std::to_string(out_piece) +
                             (size_known ? ", size known" : ", size unknown"));
                const unpacked u = unpack_in_pieces(container, in_piece, out_piece, size_known);
                EXPECT_EQ(u.status, expected);
                if (expected == quib_done) {
                    EXPECT_EQ(u.output, expected_output);
                }
                // Never more than the header declares, whatever the stream.
                EXPECT_LE(u.output.size(), header.uncompressed_size);
            }
        }
    }
}

const bytes sample_stream = {0x20, 0x00, 0x41, 0x42, 0x43, 0x44, 0x00, 0x23, 0x78, 0x79};
const bytes sample_output = {'A', 'B', 'C', 'D', 'A', 'B', 'C', 'D', 'A', 'B', 'C', 'D', 'x', 'y'};

// quib's order: a container that is cut is told as cut, even where the
// part that is there is corrupt too; only a whole one is judged corrupt.
TEST(unpacker, every_verdict_in_quibs_order_however_the_container_is_cut) {
    bytes trailing = container_of(sample_stream, 10, 14);
    trailing.insert(trailing.end(), {0xFF, 0xFF, 0xFF});
    const bytes before_start = {0x40, 0x00, 0x41, 0x42, 0x01, 0x01};  // a reference 32 bytes back at 2
    struct verdict {
        const char* name;
        bytes container;
        quib_status status;
        bytes output;  // of a whole one
    };
    const std::vector<verdict> cases = {
        {"whole", container_of(sample_stream, 10, 14), quib_done, sample_output},
        {"bytes after the stream", trailing, quib_done, sample_output},
        {"header cut", bytes(51, 0), quib_truncated, {}},
        {"nothing at all", {}, quib_truncated, {}},
        {"no stream declared", container_of({}, 0, 0), quib_truncated, {}},
        {"stream cut", container_of({0x20, 0x00, 0x41}, 10, 14), quib_truncated, {}},
        {"stream cut and more output than it could make", container_of({0x00}, 10, 1000), quib_truncated, {}},
        {"stream decodes short", container_of(sample_stream, 10, 15), quib_corrupt, {}},
        {"more output than any stream of its length makes", container_of(sample_stream, 10, 161), quib_corrupt, {}},
        {"a reference before the start", container_of(before_start, 6, 20), quib_corrupt, {}},
        {"corrupt, then cut", container_of(before_start, 9, 20), quib_truncated, {}},
        {"no output declared", container_of({0x00, 0x00}, 2, 0), quib_done, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_every_form_says(c.container, c.status, c.output);
    }
}

// Random streams of every shape, as containers: the output is quib_decode's
// of the declared stream, and the verdict quib_decode_status's, on every cut.
TEST(unpacker, random_containers_decode_as_their_streams_do) {
    std::mt19937 rng(41);
    for (const auto& shape : stream_shapes) {
        for (int k = 0; k < 6; ++k) {
            const bytes stream = random_stream(rng, 200 + rng() % 3000, shape);
            std::vector<std::uint8_t> decoded(stream.size() * QUIB_MAX_EXPANSION + 1);
            const auto stream_len = static_cast<std::uint32_t>(stream.size());
            const std::uint32_t count =
                quib_decode(stream.data(), decoded.data(), stream_len, static_cast<std::uint32_t>(decoded.size()));
            // The declared size: the stream's whole output, or a little less
            // or more (a stream that decodes short).
            const std::uint32_t declared = k % 3 == 0 ? count : k % 3 == 1 ? count / 2 : count + 3;
            std::uint32_t produced = 0;
            bytes expected(declared);
            const quib_status stream_status =
                quib_decode_status(stream.data(), expected.data(), stream_len, declared, &produced);
            expected.resize(produced);
            SCOPED_TRACE("shape " + std::to_string(shape.reference_percent) + ", case " + std::to_string(k));
            expect_every_form_says(container_of(stream, stream_len, declared),
                                   stream_status == quib_ok ? quib_done : quib_corrupt, expected);
        }
    }
}

}  // namespace
