// SPDX-License-Identifier: MIT
// Arbitrary bytes as a stream, decoded by the fast decoder and by the
// byte-at-a-time reference: both must give the same count and bytes.
// Input: 2 bytes that pick dst_len, then the stream.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "quib/lzss.h"
#include "reference_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const auto src_len = static_cast<std::uint32_t>(size - 2);
    // Up to the most the stream could produce, so every cut-off is reachable.
    const std::uint32_t pick = std::uint32_t{data[0]} << 8 | data[1];
    const std::uint32_t dst_len = pick % (16 * src_len + 2);

    // Exact-size copies, so the sanitizer sees any access past an end.
    std::unique_ptr<std::uint8_t[]> src(new std::uint8_t[src_len]);
    if (src_len != 0) std::memcpy(src.get(), data + 2, src_len);
    std::unique_ptr<std::uint8_t[]> fast(new std::uint8_t[dst_len]());
    std::unique_ptr<std::uint8_t[]> slow(new std::uint8_t[dst_len]());
    const std::uint32_t fast_count = quib_decode(src.get(), fast.get(), src_len, dst_len);
    const std::uint32_t slow_count = reference_decode(src.get(), slow.get(), src_len, dst_len);
    if (fast_count != slow_count || std::memcmp(fast.get(), slow.get(), slow_count) != 0) {
        std::abort();
    }
    return 0;
}
