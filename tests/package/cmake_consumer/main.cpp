// SPDX-License-Identifier: MIT
// C++ on the package's quib::quib: the package's version, the header's
// and the loaded library's agree, a round trip comes back whole, and
// packing on 4 threads gives the same stream as on one.
#include <quib/lzss.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Packs a short repetitive text on one thread and on four, and unpacks the first stream to compare
// it with the text. main checks the versions before it packs anything, then gets both streams from
// encode, whose empty vector stands for failure. The first mismatch prints a message and ends the
// program with status 1.
std::vector<std::uint8_t> encode(const std::string& text, unsigned threads) {
    const auto size = static_cast<std::uint32_t>(text.size());
    std::vector<std::uint8_t> work(quib_encode_work_size(size, threads));
    std::vector<std::uint8_t> stream(quib_encode_bound(size));
    std::uint64_t length = 0;
    if (quib_encode(reinterpret_cast<const std::uint8_t*>(text.data()), stream.data(), size, stream.size(), threads,
                    nullptr, work.data(), work.size(), &length) != quib_ok) {
        return {};
    }
    // Cuts the worst-case buffer down to the bytes written, so comparing two streams leaves out
    // unused space.
    stream.resize(length);
    return stream;
}

}  // namespace

int main() {
    // std::string makes these comparisons of characters, not of pointers.
    if (std::string(PACKAGE_VERSION) != QUIB_VERSION_STRING ||
        std::string(quib_version_string()) != QUIB_VERSION_STRING) {
        std::fprintf(stderr, "versions differ: package %s, header %s, library %s\n", PACKAGE_VERSION,
                     QUIB_VERSION_STRING, quib_version_string());
        return 1;
    }
    const std::string text = "abcabcabc, the same again: abcabcabc, and once more abcabcabc";
    const auto size = static_cast<std::uint32_t>(text.size());
    const std::vector<std::uint8_t> stream = encode(text, 1);
    std::vector<std::uint8_t> back(size);
    // The empty test comes first so that a failed encode is never passed to the decoder.
    if (stream.empty() ||
        quib_decode(stream.data(), back.data(), static_cast<std::uint32_t>(stream.size()), size) != size ||
        std::memcmp(back.data(), text.data(), size) != 0) {
        std::fprintf(stderr, "round trip failed\n");
        return 1;
    }
    // A failed encode is caught here too, since its empty vector differs from the non-empty
    // stream.
    if (encode(text, 4) != stream) {
        std::fprintf(stderr, "threaded encode differs\n");
        return 1;
    }
    std::printf("quib %s found\n", quib_version_string());
    return 0;
}
