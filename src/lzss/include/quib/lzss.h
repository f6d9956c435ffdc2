/* SPDX-License-Identifier: MIT */
/* libquib: word-oriented LZSS, the codec of quib's container files.
 *
 * A token stream is a sequence of groups. Each group starts with a
 * big-endian 16-bit flag word whose bits, most significant first, say what
 * each of the (up to) 16 two-byte tokens after it is:
 *   0  a literal pair: two bytes copied to the output as they stand;
 *   1  a back-reference T (big-endian): copy (T & 0x0F) * 2 + 2 bytes
 *      starting (T >> 4) * 2 bytes before the current output position.
 * A back-reference may overlap the bytes it produces (distance 2 and
 * length 8 repeats the last two bytes four times), and a distance of 0
 * produces zero bytes. The last group may stop anywhere.
 *
 * A container file is a 52-byte header (the stream's length and the
 * decoded length, big-endian, at offsets 2 and 6; the other bytes belong
 * to whatever programs use the files) followed by the stream.
 *
 * No call's memory may overlap: for every function that takes both, src
 * and dst (the bytes of an in piece and of an out piece, and any work
 * memory) are separate ranges; the decoder reads src after writing dst,
 * so one range given as both is undefined behaviour.
 *
 * Every function here works only on the memory it is given: none
 * allocates, prints, aborts or keeps global state, so calls on separate
 * buffers (and separate decoder or encoder states) may run concurrently.
 * The encoders on more than one thread also start threads while a call
 * runs, unless the caller gives them threads of its own (see "Threads").
 * Usable from C99 and C++ alike. docs/library.md has examples.
 */
#ifndef QUIB_LZSS_H
#define QUIB_LZSS_H

#include <stddef.h>
#include <stdint.h>

#include "quib/version.h" /* QUIB_VERSION_MAJOR, _MINOR, _PATCH, _STRING */

/* QUIB_API marks what the library exports; nothing else is visible.
 * Building the DLL exports; a program that links the DLL through the CMake
 * package's shared target (which defines QUIB_SHARED) imports. Without
 * QUIB_SHARED a Windows program still links either kind: functions need
 * no import declaration. */
#if defined(_WIN32)
#if defined(QUIB_BUILDING_LIBRARY) && defined(QUIB_SHARED)
#define QUIB_API __declspec(dllexport)
#elif defined(QUIB_SHARED)
#define QUIB_API __declspec(dllimport)
#else
#define QUIB_API
#endif
#elif defined(__GNUC__)
#define QUIB_API __attribute__((visibility("default")))
#else
#define QUIB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ----------------------------------------------------------- */

/* The version of the library actually loaded, which may differ from the
 * QUIB_VERSION_* macros a program was compiled with: "1.2.0", and
 * QUIB_VERSION_MAJOR * 10000 + MINOR * 100 + PATCH. */
QUIB_API const char* quib_version_string(void);
QUIB_API unsigned quib_version_number(void);

/* ---- Results ------------------------------------------------------------ */

/* What a call says of how it ended. Each call's contract names the
 * statuses it returns; quib_ok is the success of a call that finishes its
 * work in one go, quib_done the end of a resumable one's. */
typedef enum quib_status {
    quib_ok = 0,               /* the call did all it was asked */
    quib_need_input = 1,       /* resumable: all input taken, give more */
    quib_need_output = 2,      /* resumable: output is waiting, give more room */
    quib_done = 3,             /* resumable: all output handed out */
    quib_corrupt = 4,          /* decoding: a reference reaches before the output's start */
    quib_truncated = 5,        /* whole-buffer decoding: the stream ends before the output is complete */
    quib_input_too_long = 6,   /* encoding: past 4 GiB - 1 bytes of input */
    quib_memory_too_small = 7, /* the memory, work or output given is smaller than the call needs;
                                  nothing was done */
    quib_write_failed = 8      /* encoding: the caller's write said it failed; nothing more is written */
} quib_status;

/* A description of a status in the library's own terms ("Corrupt stream:
 * ..."), for logs and debugging: a static string, never null; "Unknown
 * status" for a value not listed above. Programs say their own words. */
QUIB_API const char* quib_status_text(quib_status status);

/* ---- Whole-buffer decoding --------------------------------------------- */

/* Decodes the stream src[0, src_len) into dst[0, dst_len) and returns the
 * number of output bytes produced. Decoding stops as soon as dst is full
 * (even in the middle of a token) or the stream runs out (a lone last
 * flag byte or half a back-reference adds nothing; an odd last literal
 * byte is emitted on its own). It also stops, without copying, at a
 * back-reference that reaches before the start of the output; such a
 * stream is corrupt, and the short count is how the caller learns that.
 *
 * The caller compares the result with the size it expected: there is no
 * other error report. src is never read at or past src_len, dst is never
 * written at or past dst_len. dst need not arrive zero-filled (distance 0
 * writes its zeros), and the bytes of dst past the returned count are
 * unspecified: the decoder may have used them as scratch. src and dst must
 * not overlap. */
QUIB_API uint32_t quib_decode(const uint8_t* src, uint8_t* dst, uint32_t src_len, uint32_t dst_len);

/* quib_decode, saying why it stopped: quib_ok once dst_len bytes are out
 * (bytes of the stream left over are not part of it), quib_truncated when
 * the stream ran out first, quib_corrupt at a reference that reaches
 * before the start of the output. *produced gets the count quib_decode
 * returns. As fast as quib_decode: the same loops. */
QUIB_API quib_status quib_decode_status(const uint8_t* src, uint8_t* dst, uint32_t src_len, uint32_t dst_len,
                                        uint32_t* produced);

/* ---- Whole-buffer encoding --------------------------------------------- */

/* A caller's own threads for the encoders, or null for the library's own:
 * see "Threads" at the end. */
typedef struct quib_runner quib_runner;

/* The encoder writes only what every reader of the format decodes the same
 * way: back-references 2..32 bytes long from 2..8190 bytes back, never
 * with distance 0 and never reaching before the start of the output; an
 * odd input's last byte is the stream's final lone literal byte; an empty
 * input gives a stream of one empty flag word. The stream has the fewest
 * tokens any parse of the input can have, and since every token costs the
 * same, it is the smallest stream the format allows for that input. */

/* The largest stream quib_encode writes for n input bytes: the input
 * itself plus one 2-byte flag word per 16 tokens (at least one). A
 * constant expression, for buffers sized at compile time;
 * quib_encode_bound(n) gives the same. */
#define QUIB_ENCODE_BOUND(n) \
    ((uint64_t)(n) + 2u * ((uint64_t)(n) == 0 ? 1u : (((uint64_t)(n) + 1u) / 2u + 15u) / 16u))
QUIB_API uint64_t quib_encode_bound(uint32_t src_len);

/* Encoding runs on threads threads (see "Threads" above): 0 means every
 * core this process may use, and a count past QUIB_MAX_THREADS is taken as
 * QUIB_MAX_THREADS. The stream is the same for every count; one thread
 * costs nothing over a single-threaded encoder.
 * Both encoders may ask the system to back the memory they are given with
 * huge pages (docs/library.md); nothing else about the memory changes. */

/* Bytes of scratch memory quib_encode needs for src_len input bytes on
 * threads threads: 288 KiB on one thread (one pass over the input), about
 * 1.3 MiB a thread on more (less for inputs under 512 KiB a thread). */
QUIB_API size_t quib_encode_work_size(uint32_t src_len, unsigned threads);

/* Encodes src[0, src_len) into dst[0, dst_len) on threads threads, using
 * work (work_size bytes, any content, aligned as from malloc), and sets
 * *stream_len to the stream's length. runner is null for the library's
 * own threads, or the caller's (copied; its context must last the call).
 * Returns quib_ok, or quib_memory_too_small (nothing written) when
 * dst_len is below quib_encode_bound(src_len) or work_size below
 * quib_encode_work_size(src_len, threads). src, dst and work must not
 * overlap. */
QUIB_API quib_status quib_encode(const uint8_t* src, uint8_t* dst, uint32_t src_len, uint64_t dst_len,
                                 unsigned threads, const quib_runner* runner, void* work, size_t work_size,
                                 uint64_t* stream_len);

/* Levels (1.2): how hard the encoder looks for matches. Every level takes,
 * at each position, the longest match it found there; level 9, the
 * default, finds the longest there is, which makes the stream with the
 * fewest tokens the format allows (quib_encode's stream). Levels 1 to 8
 * look at fewer earlier positions (level 1 at one), faster and with a
 * larger stream. Each level's stream is the same for every thread count
 * and every CPU. 0 means the default; a level past 9 is taken as 9, one
 * below 0 as 1. The memory each call needs is the same at every level. */
#define QUIB_MIN_LEVEL 1
#define QUIB_MAX_LEVEL 9
#define QUIB_DEFAULT_LEVEL 9

/* quib_encode at level (see Levels); quib_encode is this at
 * QUIB_DEFAULT_LEVEL. */
QUIB_API quib_status quib_encode_level(const uint8_t* src, uint8_t* dst, uint32_t src_len, uint64_t dst_len,
                                       int level, unsigned threads, const quib_runner* runner, void* work,
                                       size_t work_size, uint64_t* stream_len);

/* ---- The container ----------------------------------------------------- */

#define QUIB_HEADER_SIZE 52

/* The most bytes either size of a header declares: they are 32-bit, so no
 * stream and no output of a container passes 4 GiB - 1. */
#define QUIB_MAX_SIZE 0xFFFFFFFFu

/* No stream decodes to more than 16 bytes per stream byte: the densest
 * token, a back-reference, turns 2 bytes into 32. */
#define QUIB_MAX_EXPANSION 16

typedef struct quib_header {
    uint32_t compressed_size;   /* length of the token stream after the header */
    uint32_t uncompressed_size; /* length of the decoded output */
} quib_header;

typedef enum quib_header_check {
    quib_header_ok = 0,
    /* The stream cannot be read whole: compressed_size is 0, or more than
     * the bytes that follow the header. */
    quib_header_stream_missing = 1,
    /* More output than any stream of that length can make. */
    quib_header_invalid = 2
} quib_header_check;

/* The two sizes of header[0, QUIB_HEADER_SIZE). Reads nothing else. */
QUIB_API quib_header quib_read_header(const uint8_t* header);

/* The checks quib makes before it reads or decodes a stream, in its order.
 * stream_available is the number of bytes after the header (file size
 * - QUIB_HEADER_SIZE), or any negative number when it is not known in
 * advance (a pipe): then only a compressed_size of 0 counts as missing,
 * and the reading itself has the last word. */
QUIB_API quib_header_check quib_check_header(quib_header header, int64_t stream_available);

/* A description of a header check in the library's own terms, as
 * quib_status_text gives for statuses: a static string, never null. */
QUIB_API const char* quib_header_check_text(quib_header_check check);

/* Writes a header for the two sizes into header[0, QUIB_HEADER_SIZE): the
 * bytes that quib does not interpret (0-1 and 10-51) copied from original
 * (the header of an existing container, QUIB_HEADER_SIZE bytes), or zero
 * when original is null. original and header may be the same buffer. */
QUIB_API void quib_write_header(uint8_t* header, const uint8_t* original, quib_header sizes);

/* ---- Decoding a container ---------------------------------------------- */

/* A container decoded as quib decodes it, with its checks in its order,
 * so that every reader of the files says the same of the same file. The
 * result:
 *   quib_truncated  the container is cut: its header, or the stream its
 *                   header declares, is not all there (quib: "Can't read
 *                   file"); this comes first, even when the part that is
 *                   there is also corrupt;
 *   quib_corrupt    the stream is all there but does not decode to the
 *                   declared size, or the header declares more output
 *                   than any stream of its length makes (quib: "Invalid
 *                   compressed data!").
 * Bytes after the declared stream are not part of the container. Since
 * 1.1. */

/* Decodes the container src[0, src_len) into dst[0, dst_len), whose size
 * is at least the header's uncompressed_size (quib_read_header says it),
 * and sets *produced to the bytes decoded. Returns quib_ok,
 * quib_truncated, quib_corrupt, or quib_memory_too_small (nothing
 * written) when dst is smaller than the declared output. */
QUIB_API quib_status quib_unpack(const uint8_t* src, size_t src_len, uint8_t* dst, size_t dst_len,
                                 uint64_t* produced);

/* A piece to read: bytes [pos, size) of src are still unread; each call
 * moves pos past what it consumed. src may be null when size is 0. */
typedef struct quib_in_buffer {
    const uint8_t* src;
    size_t size;
    size_t pos;
} quib_in_buffer;

/* Room to write: bytes [pos, size) of dst are free; each call moves pos
 * past what it wrote. dst may be null when size is 0. An out piece never
 * overlaps the in piece of the same call, nor a coder's own memory. */
typedef struct quib_out_buffer {
    uint8_t* dst;
    size_t size;
    size_t pos;
} quib_out_buffer;

typedef struct quib_unpacker quib_unpacker;

/* Bytes of memory an unpacker needs (a decoder, the header, a few
 * counters). A constant. */
QUIB_API size_t quib_unpacker_size(void);

/* Sets up an unpacker in memory (quib_unpacker_size() bytes, any content,
 * aligned as from malloc) for a container of input_size bytes in all (a
 * file's size), or of a size not known in advance (any negative number: a
 * pipe), and returns it. With the size known, a header that declares more
 * stream than follows it is quib_truncated at once, before any of the
 * stream is read. The unpacker is that memory and nothing else. */
QUIB_API quib_unpacker* quib_unpacker_init(void* memory, int64_t input_size);

/* Takes container bytes from in (the header first, then the stream) and
 * hands out the decoded bytes into out as they come. finish non-zero says
 * in holds the end of the input. Returns quib_need_input once in is all
 * taken and more of the container is needed (with finish: quib_truncated),
 * quib_need_output when out is full, quib_done once the whole stream is
 * read and its whole output handed out, or quib_truncated or quib_corrupt
 * as above; bytes of in past the stream are left unread. The bytes handed
 * out before a failure are the stream's output so far: a caller that
 * writes them as they come discards them on failure, as quib does. Called
 * again after quib_done or a failure, it returns the same status and
 * touches neither buffer. */
QUIB_API quib_status quib_unpacker_run(quib_unpacker* unpacker, quib_in_buffer* in, quib_out_buffer* out,
                                       int finish);

/* The container's two sizes, once its header has been taken: non-zero
 * and *header set then, 0 before. */
QUIB_API int quib_unpacker_header(const quib_unpacker* unpacker, quib_header* header);

/* ---- Resumable decoding and encoding ------------------------------------ */

/* The same coding, in pieces of any size in and out, in constant memory
 * the caller provides: the output (or stream) is byte for byte what the
 * whole-buffer function gives, however it is cut, inside a flag word, a
 * token or a copy included. */

/* The pieces a container decoder, and the resumable coders below, take
 * (quib_in_buffer) and fill (quib_out_buffer). */


typedef struct quib_decoder quib_decoder;
typedef struct quib_encoder quib_encoder;

/* Bytes of memory a decoder needs (about 264 KiB: the 8190 bytes of output
 * that references may reach, a window, a few counters). A constant. */
QUIB_API size_t quib_decoder_size(void);

/* Sets up a decoder in memory (quib_decoder_size() bytes, any content,
 * aligned as from malloc) for a stream that decodes to dst_len bytes, and
 * returns it. The decoder is that memory and nothing else: free the
 * memory when done; a byte copy of it is not a decoder. */
QUIB_API quib_decoder* quib_decoder_init(void* memory, uint32_t dst_len);

/* Decodes what it can from in into out: consumes stream bytes and writes
 * output until the input runs out, the room runs out, dst_len bytes have
 * been handed out, or the stream turns out corrupt, and says which. Over
 * all calls the output is exactly the bytes quib_decode(whole stream,
 * dst_len) produces, up to its count: quib_done once dst_len bytes are
 * out (input left over is not part of the stream), quib_corrupt once the
 * bytes before the bad reference are out, and quib_need_input with no
 * more to give means the stream ended short. Never reads or writes
 * outside [pos, size) of either buffer. Called again after quib_done or
 * quib_corrupt, it returns the same status and touches neither buffer. */
QUIB_API quib_status quib_decoder_run(quib_decoder* decoder, quib_in_buffer* in, quib_out_buffer* out);

/* The bytes quib_decoder_run(decoder, in, out) would hand out with room
 * enough in out: what the decoder holds from earlier calls, then what
 * in's bytes [pos, size) decode to, up to dst_len in all. Exact unless a
 * reference in those bytes reaches before the start of the output (run
 * stops there, with less). So a caller can take room of exactly the size
 * the output will have. Changes neither the decoder nor in; reads in once,
 * in a small part of the time decoding takes, and no further than the
 * bytes dst_len needs. */
QUIB_API uint32_t quib_decoder_output_size(const quib_decoder* decoder, const quib_in_buffer* in);

/* Bytes of memory a resumable encoder on threads threads needs (about
 * 3.8 MiB a thread: two buffers of two rounds of input, the matches of two
 * rounds, a finder per thread, a round's stream). A constant for each
 * count; threads as for quib_encode. */
QUIB_API size_t quib_encoder_size(unsigned threads);

/* Sets up a resumable encoder on threads threads in memory (memory_size
 * bytes, any content, aligned as from malloc) and stores it in *encoder;
 * it is that memory and nothing else: free the memory when done; a byte
 * copy of it is not an encoder. runner as for quib_encode; its context
 * must last as long as the encoder. Returns quib_ok, or
 * quib_memory_too_small when memory_size is below
 * quib_encoder_size(threads) (then *encoder is left as it was). */
QUIB_API quib_status quib_encoder_init(void* memory, size_t memory_size, unsigned threads,
                                       const quib_runner* runner, quib_encoder** encoder);

/* quib_encoder_init for a stream at level (see Levels), kept for the
 * encoder's life; quib_encoder_init is this at QUIB_DEFAULT_LEVEL. */
QUIB_API quib_status quib_encoder_init_level(void* memory, size_t memory_size, int level, unsigned threads,
                                             const quib_runner* runner, quib_encoder** encoder);

/* Encodes what it can of in into out. With finish 0, more input may
 * follow: it returns quib_need_input once it has taken all of in (input
 * waits inside until a whole round of it is in), or quib_need_output when
 * out is full. With finish non-zero, in holds the end of the input: it
 * returns quib_need_output until the whole stream is out, then quib_done;
 * later calls must pass finish too, with no new input. The input is at
 * most 4 GiB - 1 bytes in all, the most a container declares:
 * quib_input_too_long says more was given, and nothing past it is taken.
 * Called again after quib_done, it returns quib_done and touches neither
 * buffer. The threads run inside this call, once a whole round of input
 * is in (or finish says the input has ended), so the pieces of input may
 * be of any size, but a piece of a round or more lets one thread copy it
 * in while the others work. */
QUIB_API quib_status quib_encoder_run(quib_encoder* encoder, quib_in_buffer* in, quib_out_buffer* out,
                                      int finish);

/* A source of input the encoder pulls from: fills dst[0, n) with up to
 * size bytes (size is at least 1) and returns n, or 0 once the input has
 * ended (its end, or an error the caller keeps to report afterwards). */
typedef size_t (*quib_read)(void* context, uint8_t* dst, size_t size);

/* quib_encoder_run with input pulled through read(context, ...) instead
 * of handed in: read is called while the other threads find matches, so
 * reading a file costs no time of its own, and straight into the
 * encoder's buffers, so nothing is copied. It runs on whichever thread
 * does the encoder's share 0, never on two at once, and only inside this
 * call. Returns quib_need_output until the whole stream is out, then
 * quib_done; quib_input_too_long when read gives more than 4 GiB - 1
 * bytes. An encoder is driven by one of the three run functions only. */
QUIB_API quib_status quib_encoder_run_reader(quib_encoder* encoder, quib_read read, void* context,
                                             quib_out_buffer* out);

/* Where the encoder pushes its stream: takes all of src[0, size) (size is
 * at least 1) and returns non-zero, or returns 0 when it failed (an error
 * the caller keeps to report afterwards). */
typedef int (*quib_write)(void* context, const uint8_t* src, size_t size);

/* quib_encoder_run_reader with the stream pushed through write(context,
 * ...) as well, in order, until it is all out: each round's stream is
 * written while the other threads find the next round's matches, so that
 * writing a file costs no time of its own either. write runs as read
 * does: on whichever thread does share 0, never on two at once nor at
 * once with read, and only inside this call. Returns quib_done once the
 * whole stream is written; quib_input_too_long as quib_encoder_run_reader;
 * quib_write_failed once write has returned 0, after which write is not
 * called again. What was written before either failure is the stream's
 * start. Called again after quib_done or quib_write_failed, it returns
 * the same status and calls neither function. An encoder is driven by one
 * of the three run functions only. */
QUIB_API quib_status quib_encoder_run_io(quib_encoder* encoder, quib_read read, void* read_context,
                                         quib_write write, void* write_context);

/* ---- Threads ------------------------------------------------------------ */

/* Encoding runs on several threads: the longest match at each position
 * depends on the input alone, so the threads find the matches of a round
 * of input (about 512 KiB a thread) side by side, and one walk then takes
 * them in order. The stream is the same, byte for byte, for every thread
 * count and every way of cutting input and output.
 *
 * Unless the caller gives a runner, the library starts its own threads
 * (POSIX threads; Windows threads), threads - 1 of them, the calling
 * thread doing a share too, and joins them before the call returns:
 * quib_encode keeps them for all of its rounds (a pool in its work
 * memory), a resumable encoder starts them for each round. A thread that the system cannot start has its share done on
 * the calling thread instead: the same stream, only slower, never a
 * failure. Then the promises at the top of this file hold as they stand,
 * but for the threads themselves, whose stacks the system allocates: the
 * library allocates nothing, keeps no global state, and leaves no thread
 * running once a call has returned. */

/* The most threads one call or encoder takes. */
#define QUIB_MAX_THREADS 256

/* A job of a threaded call: the share k of its work. */
typedef void (*quib_job)(void* job_context, unsigned k);

/* A caller's own threads (a pool, say): run(context, job, job_context,
 * count) must call job(job_context, k) once for every k below count and
 * return once all those calls have returned, the calls spread over up to
 * count threads. Jobs never wait for each other, so any order and any
 * number of threads gives the same stream, the calling thread alone
 * included. */
struct quib_runner {
    void (*run)(void* context, quib_job job, void* job_context, unsigned count);
    void* context;
};

/* The cores this process may run on (its affinity mask), from 1 to
 * QUIB_MAX_THREADS: the thread count that uses all of them. */
QUIB_API unsigned quib_usable_threads(void);

/* The thread count every call that takes one runs on: requested, with 0
 * for quib_usable_threads() and a count past QUIB_MAX_THREADS taken as
 * QUIB_MAX_THREADS. The one rule of thread counts, for callers that size
 * their own work by it. */
QUIB_API unsigned quib_thread_count(unsigned requested);

/* The thread count worth encoding an input of input_size bytes on at
 * level (as the encoders take it): quib_thread_count(requested), but no
 * more than give each thread 1 MiB of input at level 1, 512 KiB at
 * levels 2 to 8 and 64 KiB at level 9, about a millisecond of one
 * thread's matching there, as much as starting and joining a thread
 * costs; at least 1. The stream is the same for every count, so a small
 * input gets the same bytes sooner. For a caller who knows the input's
 * size up front (quib-pack for one regular file). (1.2) */
QUIB_API unsigned quib_thread_count_for_input(unsigned requested, int level, uint64_t input_size);

/* The library's threads for a caller's own work: many files, say, each
 * coded on one thread. quib_run_jobs calls job(job_context, k) once for
 * every k below count, on count threads (threads - 1 started, the calling
 * thread running the last job), or on runner's when it is not null, and
 * returns once all have returned; as for the encoders, a thread the
 * system cannot start has its job run on the calling thread instead.
 * memory holds quib_jobs_memory_size(count) bytes (aligned as from
 * malloc; unused with a runner). count is from 1 to QUIB_MAX_THREADS;
 * anything else runs nothing. */
QUIB_API size_t quib_jobs_memory_size(unsigned count);
QUIB_API void quib_run_jobs(const quib_runner* runner, quib_job job, void* job_context, unsigned count,
                            void* memory);

/* A pool: threads the caller keeps for many calls, such as the rounds of
 * an encode, which come a fraction of a millisecond apart (the library's
 * own threads are started for each round and joined at its end). A pool's
 * threads stay: after each run they spin for about a millisecond (unless
 * the pool has more threads than the process has cores), then sleep until
 * the next. This is the one way the library keeps threads running between
 * calls, for as long as the caller asks.
 *
 * quib_pool_size(threads) is the memory a pool of threads threads needs (a
 * count as for the encoders: 0 for every usable core). quib_pool_init sets
 * one up in memory (memory_size bytes, aligned as from malloc), starting
 * threads - 1 threads (whichever thread runs the runner works beside
 * them), stores it in
 * *pool and returns quib_ok, or quib_memory_too_small with *pool left as
 * it was. A thread the system cannot start leaves the pool smaller, never
 * failing. quib_pool_runner gives the runner that runs jobs on the pool,
 * for quib_encode, quib_encoder_init or quib_run_jobs: one run at a time,
 * and never from inside one of its own jobs. quib_pool_end joins the
 * threads; then memory may be freed. */
typedef struct quib_pool quib_pool;
QUIB_API size_t quib_pool_size(unsigned threads);
QUIB_API quib_status quib_pool_init(void* memory, size_t memory_size, unsigned threads, quib_pool** pool);
QUIB_API quib_runner quib_pool_runner(quib_pool* pool);
QUIB_API void quib_pool_end(quib_pool* pool);

/* ---- Memory ------------------------------------------------------------- */

/* quib_advise_huge_pages(memory, size) asks the system to back the whole
 * 2 MiB pages inside a block the caller is about to fill (its own
 * anonymous memory, as from malloc) with huge pages, so that the block's
 * first use takes a page fault per 2 MiB rather than per 4 KiB: eight
 * threads' first rounds fault in about 31 MiB, and in a virtual machine
 * each fault costs microseconds. A hint, and nothing more: where the
 * system has no huge pages, or declines, the block keeps its ordinary
 * pages and works as well. The encoders give it for the memory they are
 * handed; a caller may give it for large buffers of its own (a stream held
 * for a pipe, say). */
QUIB_API void quib_advise_huge_pages(void* memory, size_t size);
/* The huge page's size: a block that starts at a multiple of it takes the
 * advice from its first byte, so none of it is left to ordinary pages. */
#define QUIB_HUGE_PAGE_SIZE ((size_t)2 << 20)

/* ---- The short names ---------------------------------------------------- */

/* lzss_decode is the format's own name for its decoder, kept as it always
 * was. The other short names are the names callers used before every
 * exported name took the quib_ prefix, kept for the calls whose shape
 * 1.0 did not change, and deprecated: use the quib_ names. All are
 * forwards in this header alone, so the library exports none of them and
 * cannot be mistaken for a program's own lzss_decode, say. A program with
 * names of its own that clash defines QUIB_NO_SHORT_NAMES before
 * including this header. */
#if defined(__GNUC__) || defined(__clang__)
#define QUIB_DEPRECATED(why) __attribute__((deprecated(why)))
#elif defined(_MSC_VER)
#define QUIB_DEPRECATED(why) __declspec(deprecated(why))
#else
#define QUIB_DEPRECATED(why)
#endif

#ifndef QUIB_NO_SHORT_NAMES
static inline uint32_t lzss_decode(const uint8_t* src, uint8_t* dst, uint32_t src_len, uint32_t dst_len) {
    return quib_decode(src, dst, src_len, dst_len);
}

#define LZSS_MAX_THREADS QUIB_MAX_THREADS
typedef quib_in_buffer lzss_in_buffer QUIB_DEPRECATED("use quib_in_buffer");
typedef quib_out_buffer lzss_out_buffer QUIB_DEPRECATED("use quib_out_buffer");
typedef quib_status lzss_status QUIB_DEPRECATED("use quib_status");
typedef quib_decoder lzss_decoder QUIB_DEPRECATED("use quib_decoder");
typedef quib_job lzss_job QUIB_DEPRECATED("use quib_job");
typedef quib_runner lzss_runner QUIB_DEPRECATED("use quib_runner");
/* Macros cannot be marked: these say the same under their new names. */
#define lzss_need_input quib_need_input
#define lzss_need_output quib_need_output
#define lzss_done quib_done
#define lzss_corrupt quib_corrupt
#define lzss_input_too_long quib_input_too_long
QUIB_DEPRECATED("use quib_encode_bound")
static inline uint64_t lzss_encode_bound(uint32_t src_len) {
    return quib_encode_bound(src_len);
}
QUIB_DEPRECATED("use quib_decoder_size")
static inline size_t lzss_decoder_size(void) {
    return quib_decoder_size();
}
QUIB_DEPRECATED("use quib_decoder_init")
static inline quib_decoder* lzss_decoder_init(void* memory, uint32_t dst_len) {
    return quib_decoder_init(memory, dst_len);
}
QUIB_DEPRECATED("use quib_decoder_run")
static inline quib_status lzss_decoder_run(quib_decoder* decoder, quib_in_buffer* in, quib_out_buffer* out) {
    return quib_decoder_run(decoder, in, out);
}
QUIB_DEPRECATED("use quib_usable_threads")
static inline unsigned lzss_usable_threads(void) {
    return quib_usable_threads();
}
#endif /* QUIB_NO_SHORT_NAMES */

#ifdef __cplusplus
}
#endif

#endif /* QUIB_LZSS_H */
