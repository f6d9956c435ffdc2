// SPDX-License-Identifier: MIT
// The decoder in its plainest form: one byte at a time, a bounds test after
// every byte. It defines what quib_decode must produce, and the tests hold
// the fast decoder to it byte for byte. It is a separate, literal copy of
// the format's rules on purpose, sharing nothing with the library's
// lzss_format.h: a rule written wrong there must show up as a difference.
#pragma once

#include <cstdint>

// Same contract as quib_decode, except that dst must arrive zero-filled:
// a distance-0 copy leaves the bytes it covers as they are.
std::uint32_t reference_decode(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t src_len,
                               std::uint32_t dst_len);
