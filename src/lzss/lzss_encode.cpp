// The encoder works on 16-bit units, the granularity of every token:
//  1. a binary-tree match finder gives, at each unit position, the longest
//     match (capped at 16 units) within the last 4095 units;
//  2. a shortest-path pass from the end picks, for each position, the step
//     (a literal, or a match of some length up to the longest) that leaves
//     the fewest tokens for the rest. All tokens cost the same, and every
//     shorter prefix of a match is itself a match, so this is optimal;
//  3. the chosen tokens are written out behind flag words.
#include <cstring>

#include "lzss_encode.h"
#include "lzss_format.h"

using namespace lzss_format;

namespace {

// The match finder keeps one binary search tree per hash of a position's
// first two units. Each tree holds the positions still in the window,
// ordered by the (up to 16-unit) strings that start there, and is rebuilt
// at every insertion with the new position as its root, so every node is
// newer than the nodes below it: the first node found out of the window
// ends the search. The longest match with the new string lies on its
// insertion path (it is next to it in the order), so the search is exact.
constexpr std::uint32_t hash_bits = 16;
constexpr std::uint32_t hash_size = 1u << hash_bits;
// Tree slots: one per position of the window, reused cyclically.
constexpr std::uint32_t window_slots = 4096;
static_assert(window_slots > max_distance_units);
constexpr std::uint32_t no_node = 0xFFFFFFFFu;

struct work_layout {
    std::uint32_t* heads;     // hash_size tree roots
    std::uint32_t* children;  // window_slots pairs: smaller, larger
    std::uint8_t* choice;     // per unit: longest match, then the chosen step
    std::uint16_t* distance;  // per unit: the longest match's distance in units
};

work_layout lay_out(void* work, std::uint32_t units) {
    auto* words = static_cast<std::uint32_t*>(work);
    work_layout w;
    w.heads = words;
    w.children = words + hash_size;
    w.distance = reinterpret_cast<std::uint16_t*>(w.children + 2 * window_slots);
    w.choice = reinterpret_cast<std::uint8_t*>(w.distance + units);
    return w;
}

std::uint32_t load_unit(const std::uint8_t* src, std::uint32_t unit) {
    return std::uint32_t{src[2 * unit]} << 8 | src[2 * unit + 1];
}

std::uint32_t hash_two_units(const std::uint8_t* src, std::uint32_t unit) {
    const std::uint32_t key = load_unit(src, unit) << 16 | load_unit(src, unit + 1);
    return (key * 2654435761u) >> (32 - hash_bits);
}

// Inserts position p into its tree and records in w.choice[p] and
// w.distance[p] the longest match found (0 when it is under 2 units).
void find_and_insert(const std::uint8_t* src, std::uint32_t units, std::uint32_t p,
                     work_layout& w) {
    const std::uint32_t limit = units - p < max_length_units ? units - p : max_length_units;
    const std::uint32_t h = hash_two_units(src, p);
    std::uint32_t candidate = w.heads[h];
    w.heads[h] = p;

    // Where the next node smaller / larger than p's string gets attached.
    std::uint32_t* smaller_slot = &w.children[2 * (p % window_slots)];
    std::uint32_t* larger_slot = smaller_slot + 1;
    // Every node left to visit shares at least min(smaller_len, larger_len)
    // units with p's string, so comparisons may start there.
    std::uint32_t smaller_len = 0;
    std::uint32_t larger_len = 0;
    std::uint32_t best_len = 0;
    std::uint32_t best_distance = 0;

    for (;;) {
        if (candidate == no_node || p - candidate > max_distance_units) {
            *smaller_slot = no_node;
            *larger_slot = no_node;
            break;
        }
        std::uint32_t* pair = &w.children[2 * (candidate % window_slots)];
        std::uint32_t len = smaller_len < larger_len ? smaller_len : larger_len;
        while (len < limit && load_unit(src, candidate + len) == load_unit(src, p + len)) ++len;
        if (len > best_len) {
            best_len = len;
            best_distance = p - candidate;
        }
        if (len == limit) {
            // As far as any later search can compare, the candidate equals
            // p, which is nearer: p takes its place in the tree.
            *smaller_slot = pair[0];
            *larger_slot = pair[1];
            break;
        }
        if (load_unit(src, candidate + len) < load_unit(src, p + len)) {
            *smaller_slot = candidate;
            smaller_slot = &pair[1];
            candidate = pair[1];
            smaller_len = len;
        } else {
            *larger_slot = candidate;
            larger_slot = &pair[0];
            candidate = pair[0];
            larger_len = len;
        }
    }
    w.choice[p] = static_cast<std::uint8_t>(best_len >= 2 ? best_len : 0);
    w.distance[p] = static_cast<std::uint16_t>(best_distance);
}

// Replaces each w.choice[p] (the longest match there) by the step to take
// from p: 1 for a literal unit, L >= 2 for a match of L units. Returns the
// number of tokens for all units.
std::uint32_t choose_steps(std::uint32_t units, work_layout& w) {
    // tokens[k % ring] = fewest tokens to encode units [k, units); only the
    // next max_length_units positions are ever needed.
    constexpr std::uint32_t ring = 32;
    static_assert(ring > max_length_units);
    std::uint32_t tokens[ring];
    tokens[units % ring] = 0;
    for (std::uint32_t p = units; p-- > 0;) {
        std::uint32_t best_step = 1;
        std::uint32_t best = tokens[(p + 1) % ring];
        // Longer steps first, so ties go to the longer match.
        for (std::uint32_t step = w.choice[p]; step >= 2; --step) {
            if (tokens[(p + step) % ring] < best) {
                best = tokens[(p + step) % ring];
                best_step = step;
            }
        }
        w.choice[p] = static_cast<std::uint8_t>(best_step);
        tokens[p % ring] = best + 1;
    }
    return tokens[0];
}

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
        if (reference) flags |= 0x8000u >> tokens_in_group;
        out[flag_at] = static_cast<std::uint8_t>(flags >> 8);
        out[flag_at + 1] = static_cast<std::uint8_t>(flags);
        ++tokens_in_group;
    }
};

}  // namespace

std::uint64_t lzss_encode_bound(std::uint32_t src_len) {
    const std::uint64_t tokens = (std::uint64_t{src_len} + 1) / 2;
    const std::uint64_t groups = tokens == 0 ? 1 : (tokens + tokens_per_group - 1) / tokens_per_group;
    return src_len + groups * flag_word_bytes;
}

std::size_t lzss_encode_work_size(std::uint32_t src_len) {
    const std::size_t units = src_len / unit_bytes;
    return (hash_size + 2 * window_slots) * sizeof(std::uint32_t) +
           units * (sizeof(std::uint16_t) + sizeof(std::uint8_t));
}

std::uint64_t lzss_encode(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t src_len,
                          void* work) {
    const std::uint32_t units = src_len / unit_bytes;
    work_layout w = lay_out(work, units);
    std::memset(w.heads, 0xFF, hash_size * sizeof(std::uint32_t));

    // The last unit has no second unit to hash and could only match one
    // unit anyway, which is no better than a literal.
    for (std::uint32_t p = 0; p + 1 < units; ++p) find_and_insert(src, units, p, w);
    if (units > 0) w.choice[units - 1] = 0;
    choose_steps(units, w);

    stream_writer writer{dst};
    for (std::uint32_t p = 0; p < units;) {
        const std::uint32_t step = w.choice[p];
        if (step >= 2) {
            const std::uint32_t token = std::uint32_t{w.distance[p]} << length_bits | (step - 1);
            writer.begin_token(true);
            dst[writer.length++] = static_cast<std::uint8_t>(token >> 8);
            dst[writer.length++] = static_cast<std::uint8_t>(token);
        } else {
            writer.begin_token(false);
            dst[writer.length++] = src[2 * p];
            dst[writer.length++] = src[2 * p + 1];
        }
        p += step;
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
