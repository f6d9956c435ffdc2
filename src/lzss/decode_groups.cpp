// SPDX-License-Identifier: MIT
// The fast loop, compiled once for both decoders: quib_decode and the
// resumable decoder run the same machine code, so a change of code layout,
// which moved each by up to a fifth on its own, moves them alike.
#include "decode_groups.h"

namespace quib_decode_groups {

#if defined(QUIB_LAYOUT_PADDING) && QUIB_LAYOUT_PADDING > 0
// Code that moves the loop below, in a build that times it at another
// place (QUIB_LAYOUT_PADDING bytes): its speed must not hang on where it
// falls.
#define QUIB_STRING(x) #x
#define QUIB_SKIP(bytes) ".skip " QUIB_STRING(bytes) ", 0x90"
[[gnu::used, gnu::noinline]] void layout_padding() { __asm__ volatile(QUIB_SKIP(QUIB_LAYOUT_PADDING)); }
#endif

bool decode_groups(const std::uint8_t** src_at, const std::uint8_t* src_end, std::uint8_t** dst_at,
                   std::uint8_t* dst_end, const std::uint8_t* history, earlier_output earlier) {
    for (;;) {
        // Groups that fit in both margins whatever they hold; run them all
        // before looking at the bounds again.
        const auto src_left = static_cast<std::uint32_t>(src_end - *src_at);
        const auto dst_left = static_cast<std::uint32_t>(dst_end - *dst_at);
        if (src_left < fast_src_margin || dst_left < fast_dst_margin) return true;
        std::uint32_t groups = std::min((src_left - fast_src_margin) / max_group_input,
                                        (dst_left - fast_dst_margin) / max_group_output) + 1;
        const std::uint8_t* in = *src_at;
        std::uint8_t* out = *dst_at;
        if (load_be16(in) == 0) {
            // A batch's count allows 512 bytes a group, so near the end
            // of a small output piece batches shrink by a sixteenth each;
            // a run of literal groups makes 32 bytes a group and is
            // counted on those terms instead.
            std::uint32_t literal_groups =
                std::min((src_left - fast_src_margin) / max_group_input,
                         (dst_left - fast_dst_margin) / (tokens_per_group * token_bytes)) + 1;
            QUIB_ASSERT(in + (literal_groups - 1) * max_group_input + fast_src_margin <= src_end);
            QUIB_ASSERT(out + (literal_groups - 1) * tokens_per_group * token_bytes + fast_dst_margin <= dst_end);
            do {
                copy<wide_bytes>(out, in + flag_word_bytes);
                in += max_group_input;
                out += tokens_per_group * token_bytes;
            } while (--literal_groups != 0 && load_be16(in) == 0);
            *src_at = in;
            *dst_at = out;
            continue;
        }
        // Every group of the batch starts inside both margins.
        QUIB_ASSERT(in + (groups - 1) * max_group_input + fast_src_margin <= src_end);
        QUIB_ASSERT(out + (groups - 1) * max_group_output + fast_dst_margin <= dst_end);
        QUIB_ASSERT(out >= history);
        // Past the farthest reach of a reference, no test is needed. Before
        // it, groups run tested, a few at a time, until they are past it.
        bool intact;
        if (out - history >= std::ptrdiff_t{max_reach}) {
            intact = run_batch<false>(in, out, groups, history, earlier);
        } else {
            intact = run_batch<true>(in, out, std::min(groups, checked_batch_groups), history, earlier);
        }
        *src_at = in;
        *dst_at = out;
        if (!intact) return false;
    }
}

}  // namespace quib_decode_groups
