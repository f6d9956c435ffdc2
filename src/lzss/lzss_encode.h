// Word-oriented LZSS: the encoder, the inverse of lzss_decode (lzss.h).
//
// It writes only what every reader of the format decodes the same way:
// back-references 2..32 bytes long from 2..8190 bytes back, never with
// distance 0 and never reaching before the start of the output; an odd
// input's last byte is the stream's final lone literal byte; an empty
// input gives a stream of one empty flag word.
//
// The stream has the fewest tokens any parse of the input can have, and
// since every token costs the same (two bytes and one flag bit) it is the
// smallest stream the format allows for that input.
#pragma once

#include <cstddef>
#include <cstdint>

// The largest stream lzss_encode writes for src_len input bytes: the
// input itself plus one 2-byte flag word per 16 tokens (at least one).
std::uint64_t lzss_encode_bound(std::uint32_t src_len);

// Bytes of scratch memory lzss_encode needs for src_len input bytes: the
// match finder's window tree and hash heads (288 KiB, whatever src_len is
// today; the parameter leaves room for a finder that scales).
std::size_t lzss_encode_work_size(std::uint32_t src_len);

// Encodes src[0, src_len) into dst, which must hold lzss_encode_bound(src_len)
// bytes, using work (lzss_encode_work_size(src_len) bytes, any content,
// suitably aligned for 32-bit values, as from malloc). Returns the stream
// length. Allocates nothing; both buffers belong to the caller.
std::uint64_t lzss_encode(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t src_len,
                          void* work);
