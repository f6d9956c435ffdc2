// SPDX-License-Identifier: MIT
// C++ on the package's quib::quib: the package's version, the header's
// and the loaded library's agree, a round trip comes back whole, and
// packing on 4 threads gives the same stream.
#include <quib/lzss.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main() {
    if (std::string(PACKAGE_VERSION) != QUIB_VERSION_STRING ||
        std::string(quib_version_string()) != QUIB_VERSION_STRING) {
        std::fprintf(stderr, "versions differ: package %s, header %s, library %s\n", PACKAGE_VERSION,
                     QUIB_VERSION_STRING, quib_version_string());
        return 1;
    }
    const std::string text = "abcabcabc, the same again: abcabcabc, and once more abcabcabc";
    const auto size = static_cast<std::uint32_t>(text.size());
    std::vector<std::uint8_t> work(lzss_encode_work_size(size));
    std::vector<std::uint8_t> stream(lzss_encode_bound(size));
    const auto length = lzss_encode(reinterpret_cast<const std::uint8_t*>(text.data()), stream.data(),
                                    size, work.data());
    std::vector<std::uint8_t> back(size);
    if (lzss_decode(stream.data(), back.data(), static_cast<std::uint32_t>(length), size) != size ||
        std::memcmp(back.data(), text.data(), size) != 0) {
        std::fprintf(stderr, "round trip failed\n");
        return 1;
    }
    // On 4 threads: the same stream.
    std::vector<std::uint8_t> work4(lzss_encode_parallel_work_size(size, 4));
    std::vector<std::uint8_t> stream4(lzss_encode_bound(size));
    std::uint64_t length4 = 0;
    if (lzss_encode_parallel(reinterpret_cast<const std::uint8_t*>(text.data()), size, stream4.data(), &length4, 4,
                             work4.data(), work4.size(), nullptr) != lzss_done ||
        length4 != length || std::memcmp(stream4.data(), stream.data(), length) != 0) {
        std::fprintf(stderr, "threaded encode differs\n");
        return 1;
    }
    std::printf("quib %s found through find_package\n", quib_version_string());
    return 0;
}
