// SPDX-License-Identifier: MIT
#include "alloc_zeroed.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Formats n in upper-case hexadecimal without leading zeros. Done by hand
// because some Windows C runtimes do not know printf's z length modifier.
void format_hex(std::size_t n, char (&out)[2 * sizeof(std::size_t) + 1]) {
    char digits[sizeof out];
    int count = 0;
    do {
        digits[count++] = "0123456789ABCDEF"[n & 0xF];
        n >>= 4;
    } while (n != 0);
    for (int k = 0; k < count; ++k) out[k] = digits[count - 1 - k];
    out[count] = '\0';
}

}  // namespace

void* alloc_zeroed(std::size_t size) {
    // calloc(0) may return null; one byte keeps "never null" true.
    void* block = std::calloc(size == 0 ? 1 : size, 1);
    if (block == nullptr) {
        char hex[2 * sizeof(std::size_t) + 1];
        format_hex(size, hex);
        std::fprintf(stderr, "Allocation of 0x%s bytes failed\n", hex);
        std::exit(1);
    }
    return block;
}
