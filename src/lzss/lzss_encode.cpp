// The encoder works on 16-bit units, the granularity of every token. A
// binary-tree match finder gives, at each unit position, the longest match
// (capped at 16 units) within the last 4095 units, and the parse takes it.
//
// That parse has the fewest tokens, which is the shortest path through the
// units when every token costs the same. Let T(q) be the fewest tokens for
// the units from q on. Any token from q has a counterpart from q + 1: a
// match of L units from distance d leaves a match of L - 1 units from the
// same distance (or one literal). So T(q + 1) <= T(q): T never increases.
// The shortest path from p is 1 + min T(p + step) over the steps on offer,
// a literal or a match of any length up to the longest, and with T never
// increasing that minimum is at the longest step.
#include <bit>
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

struct match_finder {
    std::uint32_t* heads;     // hash_size tree roots
    std::uint32_t* children;  // window_slots pairs: smaller, larger
};

struct match {
    std::uint32_t length;    // in units; under 2 means no usable match
    std::uint32_t distance;  // in units
};

std::uint32_t load_unit(const std::uint8_t* src, std::uint32_t unit) {
    return std::uint32_t{src[2 * unit]} << 8 | src[2 * unit + 1];
}

// How many units, from len on and at most limit, agree between the strings
// at units a and b (both with limit units of input). Eight bytes at a time
// where the byte order lets the lowest differing byte be found directly.
std::uint32_t common_units(const std::uint8_t* src, std::uint32_t a, std::uint32_t b,
                           std::uint32_t len, std::uint32_t limit) {
    if constexpr (std::endian::native == std::endian::little) {
        while (len + 4 <= limit) {
            std::uint64_t x;
            std::uint64_t y;
            std::memcpy(&x, src + 2 * (a + len), 8);
            std::memcpy(&y, src + 2 * (b + len), 8);
            if (x != y) return len + static_cast<std::uint32_t>(std::countr_zero(x ^ y)) / 16;
            len += 4;
        }
    }
    while (len < limit && load_unit(src, a + len) == load_unit(src, b + len)) ++len;
    return len;
}

std::uint32_t hash_two_units(const std::uint8_t* src, std::uint32_t unit) {
    const std::uint32_t key = load_unit(src, unit) << 16 | load_unit(src, unit + 1);
    return (key * 2654435761u) >> (32 - hash_bits);
}

// Inserts position p (with at least two units from it) into its tree and
// returns the longest match found on the way.
match find_and_insert(const std::uint8_t* src, std::uint32_t units, std::uint32_t p,
                      const match_finder& finder) {
    const std::uint32_t limit = units - p < max_length_units ? units - p : max_length_units;
    const std::uint32_t h = hash_two_units(src, p);
    std::uint32_t candidate = finder.heads[h];
    finder.heads[h] = p;

    // Where the next node smaller / larger than p's string gets attached.
    std::uint32_t* smaller_slot = &finder.children[2 * (p % window_slots)];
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
        std::uint32_t* pair = &finder.children[2 * (candidate % window_slots)];
        std::uint32_t len = common_units(src, candidate, p,
                                         smaller_len < larger_len ? smaller_len : larger_len, limit);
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
    return {best_len, best_distance};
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
    for (std::uint32_t p = 0; p < units;) {
        // The last unit has no second unit to hash and could only match one
        // unit anyway, which is no better than a literal.
        const match m = p + 1 < units ? find_and_insert(src, units, p, finder) : match{0, 0};
        if (m.length >= 2) {
            const std::uint32_t token = m.distance << length_bits | (m.length - 1);
            writer.begin_token(true);
            dst[writer.length++] = static_cast<std::uint8_t>(token >> 8);
            dst[writer.length++] = static_cast<std::uint8_t>(token);
            // The positions the match covers still go into the trees, for
            // the matches after them.
            for (std::uint32_t q = p + 1; q < p + m.length && q + 1 < units; ++q) {
                find_and_insert(src, units, q, finder);
            }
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
