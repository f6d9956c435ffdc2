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

#include "lzss.h"  // lzss_in_buffer, lzss_out_buffer, lzss_status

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

// ---- Resumable encoding ------------------------------------------------
//
// The same encoding, fed the input in pieces of any size and handing the
// stream out in pieces of any size, in constant memory (the match finder,
// the last 8190 bytes of input and a little lookahead). The stream is byte
// for byte what lzss_encode writes for the whole input, however it is cut.

struct lzss_encoder;

// Bytes of memory an encoder needs, for lzss_encoder_init. A constant.
std::size_t lzss_encoder_size();

// Sets up an encoder in memory (lzss_encoder_size() bytes, any content,
// aligned as from malloc) and returns it. It lives in that memory and
// nothing else.
lzss_encoder* lzss_encoder_init(void* memory);

// Encodes what it can of in into out. With finish false, more input may
// follow: it returns lzss_need_input once it has taken all of in (some of
// it may stay inside, waiting for the input after it), or lzss_need_output
// when out is full. With finish true, in holds the end of the input: it
// returns lzss_need_output until the whole stream is out, then lzss_done.
// Once finish has been given, later calls must give it too, with no new
// input. The total input is at most 4 GiB - 1 bytes, what a container can
// declare: lzss_input_too_long says that more was given, and nothing past
// that limit is taken. Allocates nothing and keeps no global state.
lzss_status lzss_encoder_run(lzss_encoder* encoder, lzss_in_buffer* in, lzss_out_buffer* out,
                             bool finish);
