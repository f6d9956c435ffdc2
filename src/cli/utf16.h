// SPDX-License-Identifier: MIT
// Conversion between the programs' narrow strings and Windows' UTF-16.
//
// The narrow form is WTF-8: UTF-8, except that a UTF-16 surrogate without
// its partner (which Windows file names may hold) is kept as the 3-byte
// sequence of its own code unit instead of being lost. So every UTF-16
// string comes back exactly from its narrow form, and a name taken from
// the command line always reaches the file system as it was given.
// Portable code, so that it is tested on every system.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the narrow form of units[0, count) to out (when out is not null)
// and returns its length in bytes, at most 3 per unit; no terminating zero.
// With replace_lone_surrogates each unpaired surrogate becomes U+FFFD
// instead, which makes the result valid UTF-8: the form for text shown to
// a person, never for a name handed back to the file system.
std::size_t narrow_from_utf16(const std::uint16_t* units, std::size_t count, char* out,
                              bool replace_lone_surrogates);

// Writes the UTF-16 form of text[0, length) to out (when out is not null)
// and returns its length in units, at most one per byte; no terminating
// zero. Each byte that starts no well-formed sequence becomes U+FFFD.
std::size_t utf16_from_narrow(const char* text, std::size_t length, std::uint16_t* out);
