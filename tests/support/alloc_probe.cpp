// SPDX-License-Identifier: MIT
// Test helper: asks alloc_zeroed for the number of bytes given in hex as
// the argument, fills the block to show it is usable, and exits 0; or
// shows what the programs print when the heap says no.
#include <cstdlib>
#include <cstring>

#include "alloc_zeroed.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::size_t size = std::strtoull(argv[1], nullptr, 16);
    auto* block = static_cast<unsigned char*>(alloc_zeroed(size));
    for (std::size_t k = 0; k < size; ++k) {
        if (block[k] != 0) return 3;
    }
    std::memset(block, 0xAB, size);
    std::free(block);
    return 0;
}
