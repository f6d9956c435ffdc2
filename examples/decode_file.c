/* SPDX-License-Identifier: MIT */
/* Decodes one container file with libquib, in constant memory: the
 * container decoder takes the file in pieces, with quib's checks in
 * quib's order, and hands out the decoded bytes as they come.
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
    static uint8_t stream[piece];
    static uint8_t output[piece];
    quib_unpacker* unpacker;
    quib_status status = quib_need_input;
    quib_in_buffer src = {stream, 0, 0};
    void* memory;
    int ended = 0;
    FILE* in;
    FILE* out;

    if (argc != 3) return fail("usage: decode_file compressed.kd decoded.bin", "");
    in = open_argument(argv, 1, OPEN_MODE("rb"));
    if (in == NULL) return fail("cannot open ", argv[1]);
    memory = malloc(quib_unpacker_size());
    if (memory == NULL) return fail("out of memory", "");
    /* -1: the container's size is left to the reading. */
    unpacker = quib_unpacker_init(memory, -1);
    out = open_argument(argv, 2, OPEN_MODE("wb"));
    if (out == NULL) return fail("cannot create ", argv[2]);

    /* The header, its checks and the stream, in quib's order: the
     * unpacker says what is wrong, as quib would. */
    while (status == quib_need_input || status == quib_need_output) {
        quib_out_buffer dst;
        if (status == quib_need_input) {
            src.size = fread(stream, 1, piece, in);
            src.pos = 0;
            ended = src.size < piece;
        }
        dst.dst = output;
        dst.size = piece;
        dst.pos = 0;
        status = quib_unpacker_run(unpacker, &src, &dst, ended);
        if (fwrite(output, 1, dst.pos, out) != dst.pos) return fail("cannot write ", argv[2]);
    }
    free(memory);
    if (fclose(out) != 0) return fail("cannot write ", argv[2]);
    if (status == quib_truncated) return fail("cut short: ", argv[1]);
    if (status == quib_corrupt) return fail("invalid compressed data in ", argv[1]);
    return 0;
}
