/* SPDX-License-Identifier: MIT */
/* A tool's own codec that happens to have the name libquib's decoder had:
 * its callers must get this function, and libquib's must not. */
#include <stdint.h>

uint32_t lzss_decode(const uint8_t* src, uint8_t* dst, uint32_t src_len, uint32_t dst_len);

uint32_t lzss_decode(const uint8_t* src, uint8_t* dst, uint32_t src_len, uint32_t dst_len) {
    (void)src;
    (void)dst;
    (void)src_len;
    (void)dst_len;
    return 0xC0DEu;
}
