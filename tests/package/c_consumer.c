/* SPDX-License-Identifier: MIT */
/* A C99 program on the installed library: the version it was compiled
 * with against the one it loaded, and round trips through the one-shot and
 * the resumable functions. Exits 0 when all agree, else names what did not.
 * Built with -std=c99 -pedantic -Werror, so the header must be plain C99. */
#include <quib/lzss.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Packs and unpacks generated data of several sizes and compares the results with the source bytes
   and with one reference stream. main checks the loaded library's version, runs round_trip for
   each size and then headers. All of them report through check, which adds mismatches to the
   shared failures counter. Work goes on after a mismatch, and the counter alone decides the exit
   status. */
static int failures = 0;

/* Returns after a mismatch instead of aborting, so one run can report several. */
static void check(int ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

/* Text with repeats, then bytes that never repeat; odd length. */
static void fill(uint8_t* data, uint32_t size) {
    uint32_t k;
    const char* words = "the stream of tokens, the flag words and the copies back ";
    for (k = 0; k < size; ++k) {
        /* The first half cycles through the 57 characters of words, so the terminating zero is
           never read. The second half takes the top byte of a product that wraps at 32 bits: with
           size 2, k = 1 gives 0x9E3779B1 >> 24 = 0x9E. */
        data[k] = k < size / 2 ? (uint8_t)words[k % 57] : (uint8_t)(k * 2654435761u >> 24);
    }
}

/* The one-shot stream made on one thread is the reference: the other encoders must match it byte
   for byte, and both decoders must turn it back into data. */
static void round_trip(uint32_t size) {
    /* The extra byte keeps the request above zero when size is 0, where malloc may return a null
       pointer. */
    uint8_t* data = malloc(size + 1);
    uint8_t* stream = malloc((size_t)quib_encode_bound(size));
    uint8_t* back = malloc(size + 1);
    uint8_t* pieces = malloc((size_t)quib_encode_bound(size));
    const size_t work_size = quib_encode_work_size(size, 1);
    const size_t encoder_size = quib_encoder_size(1);
    void* work = malloc(work_size);
    void* encoder_memory = malloc(encoder_size);
    void* decoder_memory = malloc(quib_decoder_size());
    uint64_t stream_len = 0;
    size_t got = 0;
    quib_encoder* encoder = NULL;
    quib_decoder* decoder;
    quib_in_buffer in;
    quib_out_buffer out;
    quib_status status;

    fill(data, size);
    check(quib_encode(data, stream, size, quib_encode_bound(size), 1, NULL, work, work_size, &stream_len) == quib_ok,
          "one-shot encode");
    check(stream_len <= QUIB_ENCODE_BOUND(size), "stream within its bound");
    check(quib_decode(stream, back, (uint32_t)stream_len, size) == size, "one-shot decode count");
    check(memcmp(back, data, size) == 0, "one-shot round trip");

    /* The resumable encoder, 7 bytes in and 5 out at a time. */
    check(quib_encoder_init(encoder_memory, encoder_size, 1, NULL, &encoder) == quib_ok, "encoder set up");
    in.src = data;
    in.size = 0;
    in.pos = 0;
    do {
        /* The input window grows only once the encoder has used it up; src stays put and pos
           carries on. For size 33, in.size goes 7, 14, 21, 28, 33. The last argument of the run
           turns true when in.size reaches size, which for size 0 is the first call. */
        if (in.pos == in.size && in.size < size) in.size = in.size + 7 < size ? in.size + 7 : size;
        out.dst = pieces + got;
        out.size = 5;
        out.pos = 0;
        status = quib_encoder_run(encoder, &in, &out, in.size == size);
        got += out.pos;
    } while (status != quib_done);
    check(got == stream_len && memcmp(pieces, stream, got) == 0, "resumable encoder's stream");

    /* On 4 threads, whole and in pieces of 100000 bytes in and 999 out. */
    {
        const size_t parallel_work_size = quib_encode_work_size(size, 4);
        const size_t parallel_size = quib_encoder_size(4);
        void* parallel_work = malloc(parallel_work_size);
        void* parallel_memory = malloc(parallel_size);
        quib_encoder* parallel = NULL;
        uint64_t parallel_len = 0;
        /* pieces can be overwritten because its earlier content has been compared. The && order
           matters: the call fills parallel_len before it is read, and a failed call skips the
           comparison. */
        check(quib_encode(data, pieces, size, quib_encode_bound(size), 4, NULL, parallel_work, parallel_work_size,
                          &parallel_len) == quib_ok &&
                  parallel_len == stream_len && memcmp(pieces, stream, (size_t)stream_len) == 0,
              "threaded encode's stream");
        check(quib_encoder_init(parallel_memory, parallel_size, 4, NULL, &parallel) == quib_ok,
              "threaded encoder set up");
        in.src = data;
        in.size = 0;
        in.pos = 0;
        got = 0;
        do {
            if (in.pos == in.size && in.size < size) in.size = in.size + 100000 < size ? in.size + 100000 : size;
            out.dst = pieces + got;
            out.size = 999;
            out.pos = 0;
            status = quib_encoder_run(parallel, &in, &out, in.size == size);
            got += out.pos;
        } while (status == quib_need_input || status == quib_need_output);
        /* Any status other than the two requests for more ends the loop above, so quib_done has to
           be asked for here. */
        check(status == quib_done && got == stream_len && memcmp(pieces, stream, got) == 0,
              "resumable threaded encoder's stream");
        free(parallel_work);
        free(parallel_memory);
    }

    /* The resumable decoder, 3 bytes in and 11 out at a time. */
    decoder = quib_decoder_init(decoder_memory, size);
    /* Wipes the one-shot decoder's output, which would otherwise satisfy the comparison below even
       if nothing new were written. */
    memset(back, 0, size);
    in.src = stream;
    in.size = 0;
    in.pos = 0;
    got = 0;
    do {
        if (in.pos == in.size) in.size = in.size + 3 < stream_len ? in.size + 3 : (size_t)stream_len;
        out.dst = back + got;
        /* Never offers more room than back has left: with size 1000 and 990 bytes written, the
           window is 10 bytes. */
        out.size = size - got < 11 ? size - got : 11;
        out.pos = 0;
        status = quib_decoder_run(decoder, &in, &out);
    } while ((got += out.pos, status != quib_done && status != quib_corrupt));
    check(status == quib_done && got == size && memcmp(back, data, size) == 0,
          "resumable decoder's output");

    free(data);
    free(stream);
    free(back);
    free(pieces);
    free(work);
    free(encoder_memory);
    free(decoder_memory);
}

static void headers(void) {
    uint8_t original[QUIB_HEADER_SIZE];
    uint8_t header[QUIB_HEADER_SIZE];
    quib_header sizes;
    int k;
    /* Each byte gets its own value, so one copied from the wrong place shows: byte 51 is 0xA0 + 51
       = 0xD3. */
    for (k = 0; k < QUIB_HEADER_SIZE; ++k) original[k] = (uint8_t)(0xA0 + k);
    sizes.compressed_size = 0x01020304u;
    sizes.uncompressed_size = 0x05060708u;
    quib_write_header(header, original, sizes);
    check(header[0] == 0xA0 && header[1] == 0xA1 && header[10] == 0xAA && header[51] == 0xD3,
          "uninterpreted header bytes copied");
    check(header[2] == 1 && header[5] == 4 && header[6] == 5 && header[9] == 8, "sizes big-endian");
    sizes = quib_read_header(header);
    check(sizes.compressed_size == 0x01020304u && sizes.uncompressed_size == 0x05060708u,
          "sizes read back");
    /* 10 stream bytes allow at most 10 * 16 = 160 bytes of output, so 161 is refused and 160
       passes on to the length test, where 9 available bytes are too few and 10 are enough. */
    sizes.compressed_size = 10;
    sizes.uncompressed_size = 161;
    check(quib_check_header(sizes, -1) == quib_header_invalid, "16 bytes per stream byte at most");
    sizes.uncompressed_size = 160;
    check(quib_check_header(sizes, 9) == quib_header_stream_missing, "stream past the file");
    check(quib_check_header(sizes, 10) == quib_header_ok, "a header that fits");
}

int main(void) {
    /* Against the 100000-byte input step, 100001 leaves a second step of one byte and 300000 ends
       exactly on a step. */
    const uint32_t sizes[] = {0, 1, 2, 33, 1000, 100001, 300000, 5000001};
    size_t k;
    check(strcmp(quib_version_string(), QUIB_VERSION_STRING) == 0, "version string");
    check(quib_version_number() == QUIB_VERSION_NUMBER, "version number");
    for (k = 0; k < sizeof sizes / sizeof sizes[0]; ++k) round_trip(sizes[k]);
    headers();
    if (failures == 0) printf("libquib %s: all checks passed\n", quib_version_string());
    return failures == 0 ? 0 : 1;
}
