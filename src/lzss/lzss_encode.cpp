// The whole-buffer encoder: the parse of match_finder.h over all of src,
// tokens written straight into dst.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quib/lzss.h"
#include "match_finder.h"

using namespace lzss_format;
using namespace lzss_match;

namespace {

// Appends tokens behind flag words, opening a new group every 16 tokens.
struct stream_writer {
    std::uint8_t* out;
    std::uint64_t length = 0;
    std::uint64_t flag_at = 0;
    std::uint32_t tokens_in_group = tokens_per_group;  // forces a first flag word
    std::uint32_t flags = 0;

    void begin_token(bool reference) {
        if (tokens_in_group == tokens_per_group) {
            flag_at = length;
            out[length++] = 0;
            out[length++] = 0;
            tokens_in_group = 0;
            flags = 0;
        }
        // A literal's bit is the 0 already there; only a reference sets one.
        if (reference) {
            flags |= 0x8000u >> tokens_in_group;
            out[flag_at] = static_cast<std::uint8_t>(flags >> 8);
            out[flag_at + 1] = static_cast<std::uint8_t>(flags);
        }
        ++tokens_in_group;
    }
};

}  // namespace

std::uint64_t lzss_encode_bound(std::uint32_t src_len) {
    const std::uint64_t tokens = (std::uint64_t{src_len} + 1) / 2;
    const std::uint64_t groups = tokens == 0 ? 1 : (tokens + tokens_per_group - 1) / tokens_per_group;
    return src_len + groups * flag_word_bytes;
}

std::size_t lzss_encode_work_size(std::uint32_t) {
    return (hash_size + 2 * window_slots) * sizeof(std::uint32_t);
}

std::uint64_t lzss_encode(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t src_len,
                          void* work) {
    const std::uint32_t units = src_len / unit_bytes;
    match_finder finder{static_cast<std::uint32_t*>(work),
                        static_cast<std::uint32_t*>(work) + hash_size};
    std::memset(finder.heads, 0xFF, hash_size * sizeof(std::uint32_t));

    stream_writer writer{dst};
    const unit_view view{src, 0};
    for (std::uint32_t p = 0; p < units;) {
        const match m = parse_at(view, units, p, finder);
        if (m.length >= 2) {
            const std::uint16_t token = reference_token(m.distance, m.length);
            writer.begin_token(true);
            dst[writer.length++] = static_cast<std::uint8_t>(token >> 8);
            dst[writer.length++] = static_cast<std::uint8_t>(token);
            p += m.length;
        } else {
            writer.begin_token(false);
            dst[writer.length++] = src[2 * p];
            dst[writer.length++] = src[2 * p + 1];
            ++p;
        }
    }
    // The odd last byte: a literal cut short by the end of the stream.
    if (src_len % unit_bytes != 0) {
        writer.begin_token(false);
        dst[writer.length++] = src[src_len - 1];
    }
    // An empty input still gets one (empty) flag word, so its stream is
    // never empty.
    if (writer.length == 0) {
        dst[writer.length++] = 0;
        dst[writer.length++] = 0;
    }
    return writer.length;
}
