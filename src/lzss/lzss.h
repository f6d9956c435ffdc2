// Word-oriented LZSS: the token stream decoder.
//
// A stream is a sequence of groups. Each group starts with a big-endian
// 16-bit flag word whose bits, most significant first, say what each of
// the (up to) 16 two-byte tokens after it is:
//   0  a literal pair: two bytes copied to the output as they stand;
//   1  a back-reference T (big-endian): copy (T & 0x0F) * 2 + 2 bytes
//      starting (T >> 4) * 2 bytes before the current output position.
// A back-reference may overlap the bytes it produces (distance 2 and
// length 8 repeats the last two bytes four times), and a distance of 0
// produces zero bytes. The last group may stop anywhere.
#pragma once

#include <cstdint>

// Decodes the stream src[0, src_len) into dst[0, dst_len) and returns the
// number of output bytes produced. Decoding stops as soon as dst is full
// (even in the middle of a token) or the stream runs out (a lone last
// flag byte or half a back-reference adds nothing; an odd last literal
// byte is emitted on its own). It also stops, without copying, at a
// back-reference that reaches before the start of the output; such a
// stream is corrupt, and the short count is how the caller learns that.
//
// The caller compares the result with the size it expected: there is no
// other error report. src is never read at or past src_len, dst is never
// written at or past dst_len, nothing is allocated and no state is kept,
// so concurrent calls on separate buffers are safe. dst need not arrive
// zero-filled (distance 0 writes its zeros), and the bytes of dst past the
// returned count are unspecified: the decoder may have used them as
// scratch.
std::uint32_t lzss_decode(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t src_len,
                          std::uint32_t dst_len);
