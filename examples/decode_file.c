/* SPDX-License-Identifier: MIT */
/* Decodes one container file with libquib, in constant memory: the
 * header's checks, then the stream read and decoded in pieces.
 *
 *     decode_file compressed.kd decoded.bin
 *
 * Build: cc decode_file.c $(pkg-config --cflags --libs quib)
 * Windows (MinGW): gcc decode_file.c -Iinclude -Llib -lquib -lshell32 */
#include <quib/lzss.h>

#include <stdio.h>
#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

/* Windows hands main its arguments in the ANSI code page, which loses
 * every character the code page lacks (a Japanese name on a western
 * system): the file is opened by the name the system holds, in UTF-16. */
static FILE* open_argument(char** argv, int k, const wchar_t* mode) {
    int count = 0;
    FILE* file = NULL;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    (void)argv;
    if (wide != NULL && k < count) file = _wfopen(wide[k], mode);
    LocalFree(wide);
    return file;
}
#define OPEN_MODE(mode) L##mode
#else
static FILE* open_argument(char** argv, int k, const char* mode) { return fopen(argv[k], mode); }
#define OPEN_MODE(mode) mode
#endif

enum { piece = 64 * 1024 };

static int fail(const char* message, const char* path) {
    fprintf(stderr, "%s%s\n", message, path);
    return 1;
}

int main(int argc, char** argv) {
    uint8_t header_bytes[QUIB_HEADER_SIZE];
    static uint8_t stream[piece];
    static uint8_t output[piece];
    quib_header header;
    quib_decoder* decoder;
    void* memory;
    uint64_t left;
    uint64_t written = 0;
    int finished = 0;
    FILE* in;
    FILE* out;

    if (argc != 3) return fail("usage: decode_file compressed.kd decoded.bin", "");
    in = open_argument(argv, 1, OPEN_MODE("rb"));
    if (in == NULL) return fail("cannot open ", argv[1]);
    if (fread(header_bytes, QUIB_HEADER_SIZE, 1, in) != 1) return fail("no header in ", argv[1]);
    header = quib_read_header(header_bytes);
    /* -1: the size of what follows is left to the reading. */
    if (quib_check_header(header, -1) != quib_header_ok) return fail("bad header in ", argv[1]);

    memory = malloc(quib_decoder_size());
    if (memory == NULL) return fail("out of memory", "");
    decoder = quib_decoder_init(memory, header.uncompressed_size);
    out = open_argument(argv, 2, OPEN_MODE("wb"));
    if (out == NULL) return fail("cannot create ", argv[2]);

    for (left = header.compressed_size; left != 0 && !finished;) {
        quib_in_buffer src;
        src.src = stream;
        src.size = fread(stream, 1, left < piece ? (size_t)left : piece, in);
        src.pos = 0;
        if (src.size == 0) return fail("stream cut short in ", argv[1]);
        left -= src.size;
        for (;;) {
            quib_out_buffer dst;
            quib_status status;
            dst.dst = output;
            dst.size = piece;
            dst.pos = 0;
            status = quib_decoder_run(decoder, &src, &dst);
            if (fwrite(output, 1, dst.pos, out) != dst.pos) return fail("cannot write ", argv[2]);
            written += dst.pos;
            if (status == quib_need_input) break;
            if (status == quib_done || status == quib_corrupt) {
                finished = 1;
                break;
            }
        }
    }
    free(memory);
    if (fclose(out) != 0) return fail("cannot write ", argv[2]);
    if (written != header.uncompressed_size) return fail("invalid compressed data in ", argv[1]);
    return 0;
}
