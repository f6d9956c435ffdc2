// SPDX-License-Identifier: MIT
// A group of the stream being built: its flag word, then up to 16 tokens.
// A group_writer holds the group left incomplete between calls; a stream
// ends with finish_stream, which adds an odd input's last byte and writes
// that group out. A group can leave only once its flag word is complete,
// that is after its 16th token, or at the end of the stream. The encoder's
// hot loops (the walk and the parse in parallel_parse.cpp) build their
// groups in place in the output instead (group_in_locals), the counters in
// locals and without a branch on the token's kind, and hand the writer
// the incomplete group at their end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "check.h"
#include "lzss_format.h"

namespace quib_group_writer {

struct group_writer {
    std::uint8_t group[quib_format::max_group_input];  // flag word, then tokens
    std::uint32_t length = quib_format::flag_word_bytes;
    std::uint32_t tokens = 0;
    std::uint32_t flags = 0;
};

// Writes the group (its flag word filled in) to out, returns its length,
// and starts a new one.
inline std::uint32_t take_group(group_writer& w, std::uint8_t* out) {
    w.group[0] = static_cast<std::uint8_t>(w.flags >> 8);
    w.group[1] = static_cast<std::uint8_t>(w.flags);
    const std::uint32_t length = w.length;
    std::memcpy(out, w.group, length);
    // The bytes of the group need no clearing: the next one overwrites them.
    w.length = quib_format::flag_word_bytes;
    w.tokens = 0;
    w.flags = 0;
    return length;
}

// Adds a token of size bytes (a lone last literal byte has 1). Returns
// whether that completed the group, which must then be taken.
inline bool add_token(group_writer& w, bool reference, const std::uint8_t* bytes, std::uint32_t size) {
    QUIB_ASSERT(w.tokens < quib_format::tokens_per_group);
    QUIB_ASSERT(w.length + size <= quib_format::max_group_input);
    w.flags |= std::uint32_t{reference} << (quib_format::tokens_per_group - 1 - w.tokens);
    std::memcpy(w.group + w.length, bytes, size);
    w.length += size;
    return ++w.tokens == quib_format::tokens_per_group;
}

// The writer's group built in place, in out, while a hot loop fills it
// with two-byte tokens, its counters in locals so that its stores cannot
// be taken for changes to them. The group begun before (in the writer) is
// moved to out's start first; each completed group gets its flag word and
// the next begins right after it. Each token's flag bit is shifted in from
// the right; after 16 the first is at the top, as the writer keeps it.
// put_back moves a group left incomplete back into the writer: out then
// holds written() bytes of whole groups, and past them that group's
// tokens, where the stream will have them once the group is complete.
struct group_in_locals {
    group_writer& writer;
    std::uint8_t* const start;
    std::uint8_t* group;  // the current group's flag word, in out
    std::uint32_t count;
    std::uint32_t flags;

    group_in_locals(group_writer& w, std::uint8_t* out)
        : writer(w), start(out), group(out), count(w.tokens),
          flags(w.flags >> (quib_format::tokens_per_group - w.tokens)) {
        QUIB_ASSERT(w.length == quib_format::flag_word_bytes + w.tokens * quib_format::token_bytes);
        // Only its tokens: the flag word is written once the group is
        // complete, and with no token yet, nothing of the group is written
        // at all (out may end there).
        if (count != 0) copy_tokens(group, w.group);
    }

    // The tokens of the incomplete group at from to the group at to.
    void copy_tokens(std::uint8_t* to, const std::uint8_t* from) const {
        std::memcpy(to + quib_format::flag_word_bytes, from + quib_format::flag_word_bytes,
                    count * quib_format::token_bytes);
    }

    // The bytes of whole groups in out so far.
    std::size_t written() const { return static_cast<std::size_t>(group - start); }

    // Adds a token (bytes as the stream has them; reference 1 or 0). The
    // flag word is stored with every token, complete or not, and the next
    // group begun without a branch: which token completes a group is a
    // branch no predictor learns among the parse's own. A word stored
    // early is stored again with the group's last token; the bits above
    // the group's own are older groups', shifted out of its 16.
    void add(std::uint32_t reference, std::uint16_t bytes) {
        std::memcpy(group + quib_format::flag_word_bytes + count * quib_format::token_bytes, &bytes,
                    quib_format::token_bytes);
        flags = flags << 1 | reference;
        group[0] = static_cast<std::uint8_t>(flags >> 8);
        group[1] = static_cast<std::uint8_t>(flags);
        count = (count + 1) % quib_format::tokens_per_group;
        group += count == 0 ? quib_format::max_group_input : 0;
    }

    // Adds n tokens (as the stream has them), token i a reference when bit
    // 15 - i % 16 of flags[i / 16] is set. Once the group begun before is
    // complete, each whole group of tokens is its flag word from two of
    // flags, then one copy of its tokens.
    void add_run(const std::uint16_t* tokens, const std::uint16_t* run_flags, std::uint32_t n) {
        constexpr std::uint32_t per_group = quib_format::tokens_per_group;
        static_assert(per_group == 16, "a group's flag bits are one 16-bit word");
        const auto bit = [&](std::uint32_t i) {
            return std::uint32_t{run_flags[i / per_group]} >> (per_group - 1 - i % per_group) & 1;
        };
        std::uint32_t i = 0;
        for (; i < n && count != 0; ++i) add(bit(i), tokens[i]);
        // The whole groups start at the same bit of a word; where that is
        // not the first, a group's bits straddle two words, both its own.
        const std::uint32_t shift = i % per_group;
        for (; n - i >= per_group; i += per_group) {
            const std::uint32_t word = shift == 0 ? run_flags[i / per_group]
                                                  : (std::uint32_t{run_flags[i / per_group]} << 16 |
                                                     run_flags[i / per_group + 1]) >> (16 - shift);
            group[0] = static_cast<std::uint8_t>(word >> 8);
            group[1] = static_cast<std::uint8_t>(word);
            std::memcpy(group + quib_format::flag_word_bytes, tokens + i, per_group * quib_format::token_bytes);
            group += quib_format::max_group_input;
        }
        for (; i < n; ++i) add(bit(i), tokens[i]);
    }

    void put_back() {
        writer.length = quib_format::flag_word_bytes + count * quib_format::token_bytes;
        if (count != 0) copy_tokens(writer.group, group);
        writer.tokens = count;
        writer.flags = flags << (quib_format::tokens_per_group - count) & 0xFFFFu;
    }
};

// The end of a stream, once every unit has its token: an odd input's last
// byte as a literal cut short, the last group, and for an empty input one
// empty flag word, so that no stream is empty. Returns the bytes written
// to out (at most two groups).
inline std::uint32_t finish_stream(group_writer& w, bool odd, std::uint8_t last_byte, bool empty_input,
                                   std::uint8_t* out) {
    std::uint32_t written = 0;
    if (odd && add_token(w, false, &last_byte, 1)) written += take_group(w, out);
    if (w.tokens != 0 || empty_input) written += take_group(w, out + written);
    return written;
}

}  // namespace quib_group_writer
