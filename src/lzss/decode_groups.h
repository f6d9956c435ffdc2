// SPDX-License-Identifier: MIT
// The fast loop of the decoder, shared by the whole-buffer and the
// resumable forms: whole groups, while both buffers have a margin left that
// no group can cross, so it tests no bound per byte and copies in wide
// blocks that may store past the token they belong to.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "check.h"
#include "copy_back.h"
#include "lzss_format.h"

namespace quib_decode_groups {

using namespace quib_format;
using quib_copy_back::copy;

// Every wide store in the fast loop covers 32 bytes from the current output
// position (a literal run or a copy, whatever its real length), and every
// wide load of literals reads 32 stream bytes from the current position.
constexpr std::uint32_t wide_bytes = 32;
static_assert(wide_bytes >= max_copy_bytes && wide_bytes >= tokens_per_group * token_bytes);

// A group reads at most max_group_input bytes; a literal run may start at
// the group's very end and then loads wide_bytes from there.
constexpr std::uint32_t fast_src_margin = max_group_input + wide_bytes;
// A group writes at most max_group_output bytes; a wide store may start at
// the group's very end.
constexpr std::uint32_t fast_dst_margin = max_group_output + wide_bytes;

// The farthest a reference reaches back.
constexpr std::uint32_t max_reach = max_distance_units * unit_bytes;
// Groups decoded with references tested, before looking again whether the
// output is past max_reach. A few, since the resumable decoder starts
// each piece it decodes in place tested: a group makes 90 bytes of text
// on average, so a batch of as many groups as max_reach could need (256)
// would run tested three times as far as it must.
constexpr std::uint32_t checked_batch_groups = 16;

// Copies from at least this far back are two plain 16-byte copies; nearer
// ones repeat a pattern shorter than one such copy (see copy_back.h).
constexpr std::uint32_t plain_copy_distance = 16;
// The flag word of a group of 16 references, and the reversed bits left
// once the first of them is taken.
constexpr std::uint32_t all_references = 0xFFFFu;
constexpr std::uint32_t all_but_first = 0xFFFEu;

// A store to a line that is not in the cache waits for the line to be
// fetched. Where the output is larger than the caches, groups with
// references make output faster than those fetches come in unasked, so
// each asks for two lines this far ahead (a group makes about 90 bytes of
// text on average). Elsewhere the lines are there already and each request
// costs one instruction. Runs of literal groups (32 bytes each) ask for
// none: they write in order at the speed of a copy, which the hardware
// sees coming, and a request per group, two per line, made them slower,
// most of all into a buffer that stays in the cache.
constexpr std::uintptr_t output_prefetch_bytes = 2048;
constexpr std::uint32_t cache_line_bytes = 64;

inline void prefetch_output(const std::uint8_t* out) {
#if QUIB_HAVE_SSE2
    // An address, not a pointer: it may lie past the end of the output,
    // and a prefetch never faults.
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(out) + output_prefetch_bytes),
                 _MM_HINT_T0);
#else
    (void)out;
#endif
}

inline std::uint32_t load_be16(const std::uint8_t* p) { return std::uint32_t{p[0]} << 8 | p[1]; }

// Whether the 16 tokens at tokens are all the same two bytes.
inline bool all_tokens_equal(const std::uint8_t* tokens) {
    std::uint16_t first;
    std::memcpy(&first, tokens, 2);
    const std::uint64_t repeated = first * 0x0001000100010001ull;
    std::uint64_t words[4];
    std::memcpy(words, tokens, sizeof words);
    return ((words[0] ^ repeated) | (words[1] ^ repeated) | (words[2] ^ repeated) |
            (words[3] ^ repeated)) == 0;
}

// The flag word with its bit order reversed, so that the first token's bit
// is bit 0.
inline constexpr auto byte_reversal = [] {
    struct table {
        std::uint8_t reversed[256];
    } t{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned r = 0;
        for (unsigned bit = 0; bit < 8; ++bit) r |= ((b >> bit) & 1u) << (7 - bit);
        t.reversed[b] = static_cast<std::uint8_t>(r);
    }
    return t;
}();

inline std::uint32_t reverse_bits_16(std::uint32_t word) {
    return std::uint32_t{byte_reversal.reversed[word >> 8]} |
           std::uint32_t{byte_reversal.reversed[word & 0xFF]} << 8;
}

// Output that comes before history but lies elsewhere: the last `size`
// bytes before `end`. The resumable decoder keeps the history there when
// it decodes into a caller's piece; quib_decode has none. The wide_bytes
// bytes before end are readable memory even when size is less: a copy
// from there loads them whole and uses only those of the output.
struct earlier_output {
    const std::uint8_t* end = nullptr;
    std::uint32_t size = 0;
};

// The 32 bytes at out of a reference from out, behind bytes past history,
// whose source starts less than a copy's length before history. They are
// worked out in a small stretch that joins earlier's last 32 bytes to
// history's first, as the output has them, with the copies the fast loop
// makes, then stored at out. Rare: the few references of a piece whose
// source holds its start, most often its first, from a near pattern in
// repetitive data. Out of line, so that the fast loop around these calls
// compiles as it would without them.
[[gnu::noinline]] inline void copy_from_earlier(std::uint8_t* out, std::uint32_t distance, std::uint32_t behind,
                                                earlier_output earlier) {
    const std::uint32_t in_earlier = distance - behind;  // how far before end the source starts
    const std::uint8_t* history = out - behind;
    // Earlier's last 32 bytes, then history's first 32, which past behind
    // are the bytes at out (stored over below) and lie within its room.
    std::uint8_t stretch[3 * wide_bytes];
    copy<wide_bytes>(stretch, earlier.end - wide_bytes);
    copy<wide_bytes>(stretch + wide_bytes, history);
    if (behind >= wide_bytes) {
        // Far enough back that the source lies wholly before out.
        copy<wide_bytes>(out, stretch + wide_bytes - in_earlier);
        return;
    }
    // out is in the stretch, with 16 bytes or more before it.
    std::uint8_t* at = stretch + wide_bytes + behind;
    if (distance >= plain_copy_distance) {
        // The second half may read the first: it is stored by then.
        copy<16>(at, at - distance);
        copy<16>(at + 16, at + 16 - distance);
    } else {
        quib_copy_back::copy_pattern(at, distance, wide_bytes + behind, 1);
    }
    copy<wide_bytes>(out, at);
}

// The 32 bytes at out of a reference from distance bytes back, reading at
// from, when it is a plain copy or distance 0 (true); a near one, which
// repeats a pattern, is left to the caller (false).
inline bool copy_far_or_zeros(std::uint8_t* out, const std::uint8_t* from, std::size_t distance) {
    if (distance >= plain_copy_distance) [[likely]] {
        // The second half may read the first: it is stored by then.
        copy<16>(out, from);
        copy<16>(out + 16, from + 16);
        return true;
    }
    if (distance == 0) {
        // The wide stores may have left other bytes here: zeros must be
        // written, not assumed.
        std::memset(out, 0, wide_bytes);
        return true;
    }
    return false;
}

// Where a tested batch's reference from out, behind bytes past history,
// reads: how far before history its source starts, if it does, says
// whether it lies in earlier. Whether a reference reaches there varies from
// token to token, so the common case, a source wholly in one of the two,
// is a choice of offset, not a branch: plain, with *from set. Sources that
// start less than a copy's length before history (straddling both, or a
// short pattern from the piece's first bytes) go byte by byte
// (copy_from_earlier); one before earlier is a corrupt stream.
enum class tested_source : std::uint8_t { plain, straddles, before_output };

inline tested_source find_tested_source(const std::uint8_t* out, std::uint32_t distance, std::uint32_t behind,
                                        earlier_output earlier, std::uintptr_t to_earlier,
                                        const std::uint8_t*& from) {
    const auto reach = static_cast<std::int32_t>(distance - behind);
    if (reach > static_cast<std::int32_t>(earlier.size)) [[unlikely]] return tested_source::before_output;
    if (static_cast<std::uint32_t>(reach - 1) < max_copy_bytes - 1) [[unlikely]] return tested_source::straddles;
    const std::uintptr_t shift = reach > 0 ? to_earlier : 0;
    from = reinterpret_cast<const std::uint8_t*>(reinterpret_cast<std::uintptr_t>(out) - distance + shift);
    return tested_source::plain;
}

// What takes an address in the output before history to the same byte in
// earlier. As integers: the two lie in different objects.
inline std::uintptr_t earlier_offset(const std::uint8_t* history, earlier_output earlier) {
    return reinterpret_cast<std::uintptr_t>(earlier.end) - reinterpret_cast<std::uintptr_t>(history);
}

// Three groups at a time, in one loop over their references. The loop over
// one group's references ends after as many turns as the group has, which
// varies from group to group, so its exit was mispredicted about once a
// group; over three groups, once in three.
//
// The block's bytes are slots of two: slot 0 is the first flag word, and
// the tokens and flag words follow in stream order, 17 slots a group. The
// loop walks the set bits of one 64-bit mask: the references, and the
// flag words of the second and third groups. A flag word's turn produces
// nothing (length 0, and a plain copy that the next stores cover), but it
// ends the literal run before it, so that no run has a flag word inside
// and none is longer than 16 tokens: one wide copy, as in a group.
constexpr std::uint32_t groups_per_block = 3;
constexpr std::uint32_t slots_per_group = 1 + tokens_per_group;
static_assert(groups_per_block * slots_per_group <= 64);
constexpr std::uint64_t block_flag_slots = std::uint64_t{1} << slots_per_group |
                                           std::uint64_t{1} << 2 * slots_per_group;
// A flag word's turn reads its plain copy from this far back, so that it
// never takes the near-copy branch.
constexpr std::uint32_t flag_turn_distance = 64;
static_assert(flag_turn_distance >= plain_copy_distance && flag_turn_distance <= max_reach);

// A block's fields, worked out for all its slots at once before its loop
// (eight slots to a vector): each slot's copy distance and length in
// bytes, whatever the slot holds. The loop visits only the references
// and the flag words of the second and third groups, and a flag word's
// turn is set to length 0 from flag_turn_distance back. Decoding each
// token in the loop instead (its load, swap, shifts and masks) was a
// third of the loop's instructions.
constexpr std::uint32_t slots_per_vector = 8;
constexpr std::uint32_t block_field_slots = 56;  // whole vectors over a block's 51 slots
static_assert(block_field_slots % slots_per_vector == 0 && block_field_slots >= groups_per_block * slots_per_group);
struct block_fields {
    alignas(16) std::uint16_t distance[block_field_slots];
    alignas(16) std::uint16_t length[block_field_slots];
};
// The vectors read block_field_slots slots from the block's start, past
// its end; the batch's margin covers that.
static_assert(block_field_slots * token_bytes <= groups_per_block * max_group_input + wide_bytes);

inline void decode_block_fields(const std::uint8_t* slots, block_fields& f) {
#if QUIB_HAVE_SSE2
    const __m128i length_field = _mm_set1_epi16(static_cast<short>(max_length_units - 1));
    const __m128i one_unit = _mm_set1_epi16(static_cast<short>(unit_bytes));
    const __m128i whole_units = _mm_set1_epi16(static_cast<short>(0xFFFF & ~(unit_bytes - 1)));
    for (std::uint32_t k = 0; k < block_field_slots; k += slots_per_vector) {
        __m128i token = _mm_loadu_si128(reinterpret_cast<const __m128i*>(slots + k * token_bytes));
        token = _mm_or_si128(_mm_slli_epi16(token, 8), _mm_srli_epi16(token, 8));  // big-endian
        // (field + 1) units: the field doubled, plus one unit.
        const __m128i length = _mm_add_epi16(_mm_slli_epi16(_mm_and_si128(token, length_field), 1), one_unit);
        // (token >> 4) units: shifted one less, the unit bit cleared.
        const __m128i distance = _mm_and_si128(_mm_srli_epi16(token, length_bits - 1), whole_units);
        _mm_store_si128(reinterpret_cast<__m128i*>(f.length + k), length);
        _mm_store_si128(reinterpret_cast<__m128i*>(f.distance + k), distance);
    }
    static_assert(unit_bytes == 2 && length_bits == 4);
#else
    for (std::uint32_t k = 0; k < block_field_slots; ++k) {
        const std::uint32_t token = load_be16(slots + k * token_bytes);
        f.length[k] = static_cast<std::uint16_t>(reference_length_bytes(token));
        f.distance[k] = static_cast<std::uint16_t>(reference_distance_bytes(token));
    }
#endif
    for (std::uint32_t g = 1; g < groups_per_block; ++g) {
        f.length[g * slots_per_group] = 0;
        f.distance[g * slots_per_group] = flag_turn_distance;
    }
}

// Lines of output a block asks for at its start, as a group asks for two
// (see output_prefetch_bytes): a block makes about 270 bytes of text.
constexpr std::uint32_t block_prefetch_lines = 4;

// Whether the block path takes the groups at in: three of the batch are
// left and none is all references. A group of 16 references may be a run
// of one full-length near reference, which the one-group path produces 16
// tokens or more at a time; it stays there. Checked, the block also starts
// flag_turn_distance or more past history, so that no flag word's turn
// reaches before it.
template <bool checked>
inline bool takes_block(const std::uint8_t* in, const std::uint8_t* out, std::uint32_t flag_word,
                        std::uint32_t groups, const std::uint8_t* history) {
    return groups >= groups_per_block && flag_word != all_references &&
           load_be16(in + max_group_input) != all_references &&
           load_be16(in + 2 * max_group_input) != all_references &&
           (!checked || out - history >= std::ptrdiff_t{flag_turn_distance});
}

// Decodes the three groups at *in (the first of whose flag words is
// flag_word) into *out. Checked as run_batch below: false, with out at the
// reference that reaches before earlier and in past its group, when the
// stream is corrupt.
template <bool checked>
inline bool run_block(const std::uint8_t*& in, std::uint8_t*& out, std::uint32_t flag_word,
                      const std::uint8_t* history, earlier_output earlier) {
    const std::uintptr_t to_earlier = earlier_offset(history, earlier);
    const std::uint8_t* slots = in;
    std::uint64_t m = block_flag_slots;
    for (std::uint32_t g = 0; g < groups_per_block; ++g) {
        const std::uint32_t word = g == 0 ? flag_word : load_be16(slots + g * max_group_input);
        m |= std::uint64_t{reverse_bits_16(word)} << (g * slots_per_group + 1);
    }
    for (std::uint32_t line = 0; line < block_prefetch_lines; ++line) prefetch_output(out + line * cache_line_bytes);
    block_fields f;
    decode_block_fields(slots, f);
    // The output's position less the stream's, at the literals not yet
    // copied: a run of literals moves both alike, so only a reference
    // changes it, by its length less its token's two bytes. Every store
    // then takes its address from a stream position, with no running sum
    // of the output's position to wait for. As integers: the two lie in
    // different objects.
    const std::uint8_t* literals = slots + flag_word_bytes;  // the first slot not yet decoded
    std::uintptr_t to_output = reinterpret_cast<std::uintptr_t>(out) - reinterpret_cast<std::uintptr_t>(literals);
    const auto output_at = [&to_output](const std::uint8_t* slot) {
        return reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(slot) + to_output);
    };
    do {
        // Sizes, not 32-bit counts, spare the loop a widening each.
        const auto slot = static_cast<std::size_t>(std::countr_zero(m));
        const std::uint8_t* at = slots + slot * token_bytes;
        m &= m - 1;
        // The literals before it, as one wide copy.
        copy<wide_bytes>(output_at(literals), literals);
        std::uint8_t* here = output_at(at);
        literals = at + token_bytes;
        const std::size_t distance = f.distance[slot];
        to_output += f.length[slot] - std::uintptr_t{token_bytes};
        const std::uint8_t* from = here - distance;
        if constexpr (checked) {
            const auto behind = static_cast<std::uint32_t>(here - history);
            const tested_source source = find_tested_source(here, static_cast<std::uint32_t>(distance), behind,
                                                            earlier, to_earlier, from);
            if (source == tested_source::before_output) [[unlikely]] {
                in = slots + (slot / slots_per_group + 1) * max_group_input;
                out = here;
                return false;
            }
            if (source == tested_source::straddles) [[unlikely]] {
                copy_from_earlier(here, static_cast<std::uint32_t>(distance), behind, earlier);
                continue;
            }
        }
        if (!copy_far_or_zeros(here, from, distance)) {
            quib_copy_back::copy_pattern(here, static_cast<std::uint32_t>(distance),
                                         static_cast<std::uint32_t>(here - history), 1);
        }
    } while (m != 0);
    // The literals after the last reference.
    const std::uint8_t* end = slots + groups_per_block * max_group_input;
    out = output_at(literals);
    copy<wide_bytes>(out, literals);
    out += end - literals;
    in = end;
    return true;
}

// Decodes `groups` whole groups from *in into *out. With checked, a
// reference may reach before history: into earlier, or before all the
// output, which ends the batch (false, both positions at it); without, the
// caller knows none can: every batch that starts 8190 bytes or more into
// the output, which is nearly all of them, runs without that test.
template <bool checked>
inline bool run_batch(const std::uint8_t*& in, std::uint8_t*& out, std::uint32_t groups,
                      const std::uint8_t* history, earlier_output earlier) {
    const std::uintptr_t to_earlier = earlier_offset(history, earlier);
    do {
        std::uint32_t flag_word = load_be16(in);
        // Groups of 16 literal pairs, the bulk of data that barely
        // compresses, in a loop of their own: one wide copy each.
        while (flag_word == 0) {
            copy<wide_bytes>(out, in + flag_word_bytes);
            in += max_group_input;
            out += tokens_per_group * token_bytes;
            if (--groups == 0) break;
            flag_word = load_be16(in);
        }
        if (flag_word == 0) break;  // the batch ended in that loop
        if (takes_block<checked>(in, out, flag_word, groups, history)) {
            if (!run_block<checked>(in, out, flag_word, history, earlier)) return false;
            groups -= groups_per_block - 1;
            continue;  // to the count of the block's last group
        }
        const std::uint8_t* tokens = in + flag_word_bytes;
        prefetch_output(out);
        prefetch_output(out + cache_line_bytes);
        in += max_group_input;
        // Bit k set when token k is a reference. Walking the set bits
        // from the lowest keeps the loop-carried work to m &= m - 1;
        // where each token starts follows from its index alone.
        std::uint32_t m = reverse_bits_16(flag_word);
        const std::uint8_t* literals = tokens;  // the first token not yet decoded
        do {
            const std::uint8_t* at = tokens + std::countr_zero(m) * token_bytes;
            m &= m - 1;
            // The literals before it, as one wide copy.
            copy<wide_bytes>(out, literals);
            out += at - literals;
            literals = at + token_bytes;

            const std::uint32_t token = load_be16(at);
            const std::uint32_t distance = reference_distance_bytes(token);
            const std::uint32_t length = reference_length_bytes(token);
            const auto behind = static_cast<std::uint32_t>(out - history);
            const std::uint8_t* from;  // where the copy reads
            if constexpr (!checked) {
                from = out - distance;
            } else {
                const tested_source source = find_tested_source(out, distance, behind, earlier, to_earlier, from);
                if (source == tested_source::before_output) [[unlikely]] return false;
                if (source == tested_source::straddles) [[unlikely]] {
                    copy_from_earlier(out, distance, behind, earlier);
                    out += length;
                    continue;
                }
            }
            if (!copy_far_or_zeros(out, from, distance)) {
                // Long runs arrive as identical full-length references in
                // a row: produce them together.
                std::uint32_t blocks = 1;
                if (length == max_copy_bytes) {
                    auto k = static_cast<std::uint32_t>(at - tokens) / token_bytes;
                    std::uint32_t next = k + 1;
                    if (k == 0 && m == all_but_first && all_tokens_equal(tokens)) {
                        // The whole group is one token 16 times, and so
                        // may be the groups after it, within this batch.
                        blocks = tokens_per_group;
                        m = 0;
                        next = tokens_per_group;
                        while (groups > 1 && load_be16(in) == all_references &&
                               load_be16(in + flag_word_bytes) == token &&
                               all_tokens_equal(in + flag_word_bytes)) {
                            in += max_group_input;
                            blocks += tokens_per_group;
                            --groups;
                        }
                    }
                    while ((m & (2u << k)) != 0 && load_be16(tokens + next * token_bytes) == token) {
                        m &= m - 1;
                        k = next++;
                        ++blocks;
                    }
                    literals = tokens + next * token_bytes;
                }
                quib_copy_back::copy_pattern(out, distance, behind, blocks);
                out += (blocks - 1) * max_copy_bytes;
            }
            out += length;
        } while (m != 0);
        // The literals after the last reference.
        copy<wide_bytes>(out, literals);
        out += tokens + tokens_per_group * token_bytes - literals;
    } while (--groups != 0);
    return true;
}

// Decodes whole groups from *src_at into *dst_at while at least
// fast_src_margin stream bytes and fast_dst_margin bytes of room are left
// before src_end and dst_end, and advances both. history is where the
// output that references may read begins (the start of the output, or of
// the window before it), and earlier the output before that, if any.
// Returns false, with both positions at the token, when a reference
// reaches before both: the stream is corrupt. Stops at a group boundary
// otherwise.
bool decode_groups(const std::uint8_t** src_at, const std::uint8_t* src_end, std::uint8_t** dst_at,
                   std::uint8_t* dst_end, const std::uint8_t* history, earlier_output earlier = {});

}  // namespace quib_decode_groups
