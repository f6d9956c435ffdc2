// SPDX-License-Identifier: MIT
// The narrow form of Windows names: UTF-8 for well-formed UTF-16, and lone
// surrogates kept exactly, so a name from the command line reaches the
// file system as it was given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utf16.h"

namespace {

using units = std::vector<std::uint16_t>;

std::string narrow(const units& u, bool for_display = false) {
    std::string out(narrow_from_utf16(u.data(), u.size(), nullptr, for_display), '\0');
    EXPECT_EQ(narrow_from_utf16(u.data(), u.size(), out.data(), for_display), out.size());
    return out;
}

units wide(const std::string& s) {
    units out(utf16_from_narrow(s.data(), s.size(), nullptr));
    EXPECT_EQ(utf16_from_narrow(s.data(), s.size(), out.data()), out.size());
    return out;
}

TEST(utf16, well_formed_text_is_utf8_both_ways) {
    struct text_case {
        const char* what;
        units utf16;
        std::string utf8;
    };
    const std::vector<text_case> cases = {
        {"empty", {}, ""},
        {"ASCII", {'a', '.', 'k', 'd'}, "a.kd"},
        {"two bytes: e acute", {0x00E9}, "\xC3\xA9"},
        {"three bytes: katakana sa", {0x30B5}, "\xE3\x82\xB5"},
        {"euro sign", {0x20AC}, "\xE2\x82\xAC"},
        {"combining accent after e", {'e', 0x0301}, "e\xCC\x81"},
        {"emoji: a surrogate pair", {0xD83C, 0xDFAE}, "\xF0\x9F\x8E\xAE"},
        {"last code point", {0xDBFF, 0xDFFF}, "\xF4\x8F\xBF\xBF"},
        {"last BMP unit", {0xFFFF}, "\xEF\xBF\xBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(narrow(c.utf16), c.utf8);
        EXPECT_EQ(narrow(c.utf16, true), c.utf8);
        EXPECT_EQ(wide(c.utf8), c.utf16);
    }
}

// A name with a lone surrogate must open that file, not one whose name
// has U+FFFD in its place; only a message may show the replacement.
TEST(utf16, lone_surrogates_come_back_exactly) {
    const std::vector<units> cases = {
        {0xD800},                 // high, alone
        {'a', 0xDC00, 'b'},       // low, alone
        {'x', 0xD83C},            // high at the very end
        {0xDFAE, 0xD83C},         // a pair in the wrong order
        {0xD83C, 0xD83C, 0xDFAE}, // a high one before a whole pair
    };
    for (const auto& u : cases) {
        const std::string n = narrow(u);
        EXPECT_EQ(wide(n), u);
        const std::string shown = narrow(u, true);
        EXPECT_NE(shown.find("\xEF\xBF\xBD"), std::string::npos);
        EXPECT_EQ(shown.find("\xED"), std::string::npos) << "a surrogate's own bytes in a message";
    }
}

TEST(utf16, malformed_bytes_each_become_one_replacement) {
    struct bytes_case {
        const char* what;
        std::string bytes;
        units utf16;
    };
    const std::vector<bytes_case> cases = {
        {"FF FE", "\xFF\xFE", {0xFFFD, 0xFFFD}},
        {"stray continuation byte", "a\x80z", {'a', 0xFFFD, 'z'}},
        {"overlong slash", "\xC0\xAF", {0xFFFD, 0xFFFD}},
        {"cut at the end", "a\xE3\x82", {'a', 0xFFFD, 0xFFFD}},
        {"past U+10FFFF", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(wide(c.bytes), c.utf16);
    }
}

}  // namespace
