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

#include <cstddef>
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

// ---- Resumable decoding ------------------------------------------------
//
// The same decoding, fed the stream in pieces of any size and handing the
// output out in pieces of any size, in constant memory: what it keeps is
// the last 8190 bytes of output (the farthest a reference reaches) and a
// small state, all in memory the caller provides. It produces exactly the
// bytes lzss_decode would, and stops at the same byte, however the stream
// and the output are cut (inside a flag word, a token or a copy included).

// A piece of stream to read: bytes [pos, size) of src are still unread;
// each call moves pos past what it consumed.
struct lzss_in_buffer {
    const std::uint8_t* src;
    std::size_t size;
    std::size_t pos;
};

// Room for output: bytes [pos, size) of dst are free; each call moves pos
// past what it wrote.
struct lzss_out_buffer {
    std::uint8_t* dst;
    std::size_t size;
    std::size_t pos;
};

enum lzss_status {
    lzss_need_input,   // all input consumed: give more, or the stream has ended short
    lzss_need_output,  // output is waiting: give more room
    lzss_done,         // all output handed out; any input left is not part of it
    lzss_corrupt,      // a reference reaches before the start of the output: nothing follows
    lzss_input_too_long,  // encoding: past 4 GiB - 1 bytes of input, the most a container holds
};

struct lzss_decoder;

// Bytes of memory a decoder needs, for lzss_decoder_init. A constant.
std::size_t lzss_decoder_size();

// Sets up a decoder in memory (lzss_decoder_size() bytes, any content,
// aligned as from malloc) for a stream that decodes to dst_len bytes, and
// returns it. The decoder lives in that memory and nothing else: there is
// nothing to free beyond it, and a copy of the bytes is not a decoder.
lzss_decoder* lzss_decoder_init(void* memory, std::uint32_t dst_len);

// Decodes what it can from in into out: consumes stream bytes and writes
// output until the input runs out, the output room runs out, dst_len bytes
// have been handed out, or the stream turns out corrupt, and says which.
// Across calls the output is the bytes lzss_decode(whole stream, dst_len)
// produces, up to its count: a stream that ends early (lzss_need_input
// with no more to give) yields fewer than dst_len; lzss_corrupt comes once
// the bytes before the bad reference are all out, and so does lzss_done.
// Never reads or writes outside [pos, size) of either buffer, allocates
// nothing, keeps no global state.
lzss_status lzss_decoder_run(lzss_decoder* decoder, lzss_in_buffer* in, lzss_out_buffer* out);
