// SPDX-License-Identifier: MIT
#include "reference_encode.h"

#include "group_writer.h"
#include "match_finder.h"
#include "quib/lzss.h"

using namespace quib_format;
using namespace quib_match;
using namespace quib_group_writer;

std::vector<std::uint8_t> reference_encode(const std::vector<std::uint8_t>& input) {
    const auto src_len = static_cast<std::uint32_t>(input.size());
    const std::uint8_t* src = input.data();
    std::vector<std::uint8_t> stream(quib_encode_bound(src_len));
    // Counted in 32-bit words for alignment; the extra one covers a size that does not divide
    // evenly.
    std::vector<std::uint32_t> work(finder_work_bytes / sizeof(std::uint32_t) + 1);
    std::uint8_t* dst = stream.data();
    const std::uint32_t units = src_len / unit_bytes;
    const match_finder finder = reset_finder(work.data());
    group_writer writer;
    std::uint64_t length = 0;
    const unit_view view{src, 0};
    for (std::uint32_t p = 0; p < units;) {
        const match m = parse_at(view, units, p, finder);
        bool complete;
        if (m.length >= min_match_units) {
            const token_pair pair = token_in_stream(reference_token(m.distance, m.length));
            complete = add_token(writer, true, pair.bytes, token_bytes);
            // The next search starts after the whole match, so units inside it get no token of
            // their own.
            p += m.length;
        } else {
            complete = add_token(writer, false, view.at(p), unit_bytes);
            ++p;
        }
        // A full group is written out before the next token is added, and length then marks where
        // the following group begins.
        if (complete) length += take_group(writer, dst + length);
    }
    // The loop sees whole units only. With 5 bytes it covers 2 units, and src[4] goes to
    // finish_stream; an even or empty input passes 0 and reads nothing.
    const bool odd = src_len % unit_bytes != 0;
    length += finish_stream(writer, odd, odd ? src[src_len - 1] : 0, src_len == 0, dst + length);
    stream.resize(length);
    return stream;
}
