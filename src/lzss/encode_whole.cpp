// SPDX-License-Identifier: MIT
// The whole-buffer encoder: the parse of match_finder.h over all of src,
// its groups (group_writer.h) written straight into dst.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "group_writer.h"
#include "match_finder.h"
#include "quib/lzss.h"

using namespace lzss_format;
using namespace lzss_match;
using namespace lzss_group_writer;

std::uint64_t quib_encode_bound(std::uint32_t src_len) {
    const std::uint64_t tokens = (std::uint64_t{src_len} + 1) / 2;
    const std::uint64_t groups = tokens == 0 ? 1 : (tokens + tokens_per_group - 1) / tokens_per_group;
    return src_len + groups * flag_word_bytes;
}

std::size_t quib_encode_work_size(std::uint32_t) { return finder_work_bytes; }

std::uint64_t quib_encode(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t src_len, void* work) {
    const std::uint32_t units = src_len / unit_bytes;
    const match_finder finder = reset_finder(work);
    group_writer writer;
    std::uint64_t length = 0;
    const unit_view view{src, 0};
    for (std::uint32_t p = 0; p < units;) {
        const match m = parse_at(view, units, p, finder);
        bool complete;
        if (m.length >= 2) {
            const std::uint16_t token = reference_token(m.distance, m.length);
            const token_pair pair = token_in_stream(token);
            complete = add_token(writer, true, pair.bytes, token_bytes);
            p += m.length;
        } else {
            complete = add_token(writer, false, view.at(p), unit_bytes);
            ++p;
        }
        if (complete) length += take_group(writer, dst + length);
    }
    const bool odd = src_len % unit_bytes != 0;
    return length + finish_stream(writer, odd, odd ? src[src_len - 1] : 0, src_len == 0, dst + length);
}
