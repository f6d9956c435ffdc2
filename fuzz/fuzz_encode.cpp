// SPDX-License-Identifier: MIT
// Arbitrary bytes encoded, then decoded: the original must come back, in a
// stream no larger than lzss_encode_bound promises.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "quib/lzss.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto n = static_cast<std::uint32_t>(size);
    const std::uint64_t bound = lzss_encode_bound(n);
    std::unique_ptr<std::uint8_t[]> stream(new std::uint8_t[bound]);
    std::unique_ptr<std::uint32_t[]> work(new std::uint32_t[lzss_encode_work_size(n) / 4 + 1]);
    const std::uint64_t length = lzss_encode(data, stream.get(), n, work.get());
    if (length == 0 || length > bound) std::abort();

    std::unique_ptr<std::uint8_t[]> decoded(new std::uint8_t[n + 1]);
    const std::uint32_t count =
        lzss_decode(stream.get(), decoded.get(), static_cast<std::uint32_t>(length), n);
    if (count != n || (n != 0 && std::memcmp(decoded.get(), data, n) != 0)) std::abort();
    return 0;
}
