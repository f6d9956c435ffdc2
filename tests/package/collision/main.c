/* SPDX-License-Identifier: MIT */
/* A tool with an lzss_decode of its own (own_codec.c) that also uses
 * libquib: with QUIB_NO_SHORT_NAMES the header declares no lzss_ names,
 * the library exports none, and each call reaches its own function. */
#define QUIB_NO_SHORT_NAMES
#include <quib/lzss.h>

#include <stdio.h>
#include <string.h>

uint32_t lzss_decode(const uint8_t* src, uint8_t* dst, uint32_t src_len, uint32_t dst_len);

int main(void) {
    /* Flag word 20 00: AB, CD, a copy of 8 bytes from 4 back, xy. */
    static const uint8_t stream[] = {0x20, 0x00, 'A', 'B', 'C', 'D', 0x00, 0x23, 'x', 'y'};
    uint8_t out[14];
    if (quib_decode(stream, out, sizeof stream, sizeof out) != 14 || memcmp(out, "ABCDABCDABCDxy", 14) != 0) {
        fprintf(stderr, "libquib's decoder did not run\n");
        return 1;
    }
    if (lzss_decode(stream, out, sizeof stream, sizeof out) != 0xC0DEu) {
        fprintf(stderr, "the tool's own lzss_decode did not run\n");
        return 1;
    }
    printf("own lzss_decode and libquib side by side\n");
    return 0;
}
