// SPDX-License-Identifier: MIT
// Arbitrary bytes encoded, then decoded: the original must come back, in a
// stream no larger than quib_encode_bound promises, at the level the
// input's first byte picks (its value modulo 10; 0 the default).
#include <cstdint>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <memory>

#include "quib/lzss.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto n = static_cast<std::uint32_t>(size);
    const std::uint64_t bound = quib_encode_bound(n);
    std::unique_ptr<std::uint8_t[]> stream(new std::uint8_t[bound]);
    const std::size_t work_size = quib_encode_work_size(n, 1);
    std::unique_ptr<std::max_align_t[]> work(new std::max_align_t[work_size / sizeof(std::max_align_t) + 1]);
    std::uint64_t length = 0;
    const int level = size == 0 ? 0 : data[0] % 10;
    if (quib_encode_level(data, stream.get(), n, bound, level, 1, nullptr, work.get(), work_size, &length) != quib_ok) {
        std::abort();
    }
    if (length == 0 || length > bound) std::abort();

    std::unique_ptr<std::uint8_t[]> decoded(new std::uint8_t[n + 1]);
    const std::uint32_t count =
        quib_decode(stream.get(), decoded.get(), static_cast<std::uint32_t>(length), n);
    if (count != n || (n != 0 && std::memcmp(decoded.get(), data, n) != 0)) std::abort();
    return 0;
}
