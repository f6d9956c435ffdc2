// SPDX-License-Identifier: MIT
#include "utf16.h"

namespace {

constexpr std::uint32_t replacement = 0xFFFD;
constexpr std::uint32_t surrogate_first = 0xD800;
constexpr std::uint32_t low_surrogate_first = 0xDC00;
constexpr std::uint32_t surrogate_last = 0xDFFF;
constexpr std::uint32_t supplementary_first = 0x10000;

bool is_high_surrogate(std::uint32_t u) { return u >= surrogate_first && u < low_surrogate_first; }
bool is_low_surrogate(std::uint32_t u) { return u >= low_surrogate_first && u <= surrogate_last; }

// Appends the 1-4 byte sequence of code point c (a surrogate included).
std::size_t put_code_point(std::uint32_t c, char* out) {
    auto put = [out](std::size_t at, std::uint32_t byte) {
        if (out != nullptr) out[at] = static_cast<char>(byte);
    };
    if (c < 0x80) {
        put(0, c);
        return 1;
    }
    if (c < 0x800) {
        put(0, 0xC0 | c >> 6);
        put(1, 0x80 | (c & 0x3F));
        return 2;
    }
    if (c < supplementary_first) {
        put(0, 0xE0 | c >> 12);
        put(1, 0x80 | (c >> 6 & 0x3F));
        put(2, 0x80 | (c & 0x3F));
        return 3;
    }
    put(0, 0xF0 | c >> 18);
    put(1, 0x80 | (c >> 12 & 0x3F));
    put(2, 0x80 | (c >> 6 & 0x3F));
    put(3, 0x80 | (c & 0x3F));
    return 4;
}

// Decodes one sequence at text[0, left) into *c and returns its length, or
// 0 when it is not well formed: a stray continuation byte, a cut sequence,
// an overlong form or a value past U+10FFFF. Lone surrogates are accepted;
// a surrogate pair spelt as two 3-byte sequences is not produced by
// narrow_from_utf16 and decodes to the two units it spells.
std::size_t take_code_point(const unsigned char* text, std::size_t left, std::uint32_t* c) {
    const unsigned char lead = text[0];
    if (lead < 0x80) {
        *c = lead;
        return 1;
    }
    std::size_t length;
    std::uint32_t value;
    std::uint32_t smallest;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, smallest = supplementary_first;
    } else {
        return 0;
    }
    if (left < length) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((text[k] & 0xC0) != 0x80) return 0;
        value = value << 6 | (text[k] & 0x3F);
    }
    if (value < smallest || value > 0x10FFFF) return 0;
    *c = value;
    return length;
}

}  // namespace

std::size_t narrow_from_utf16(const std::uint16_t* units, std::size_t count, char* out,
                              bool replace_lone_surrogates) {
    std::size_t written = 0;
    for (std::size_t k = 0; k < count; ++k) {
        std::uint32_t c = units[k];
        if (is_high_surrogate(c) && k + 1 < count && is_low_surrogate(units[k + 1])) {
            c = supplementary_first + ((c - surrogate_first) << 10) + (units[++k] - low_surrogate_first);
        } else if (replace_lone_surrogates && c >= surrogate_first && c <= surrogate_last) {
            c = replacement;
        }
        written += put_code_point(c, out == nullptr ? nullptr : out + written);
    }
    return written;
}

std::size_t utf16_from_narrow(const char* text, std::size_t length, std::uint16_t* out) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t written = 0;
    auto put = [&](std::uint32_t unit) {
        if (out != nullptr) out[written] = static_cast<std::uint16_t>(unit);
        ++written;
    };
    for (std::size_t k = 0; k < length;) {
        std::uint32_t c = replacement;
        const std::size_t taken = take_code_point(bytes + k, length - k, &c);
        k += taken == 0 ? 1 : taken;
        if (c >= supplementary_first) {
            put(surrogate_first + ((c - supplementary_first) >> 10));
            put(low_surrogate_first + ((c - supplementary_first) & 0x3FF));
        } else {
            put(c);
        }
    }
    return written;
}
