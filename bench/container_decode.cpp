// SPDX-License-Identifier: MIT
// quib_decode on containers given, each against LZ4_decompress_safe on the
// same original, timed in turn: in each of 45 rounds, `times` decodes of
// the container, as many of LZ4's stream, and the container's again; the
// share is the round's LZ4 time over the mean of the container's two, and
// the figure its median. For one file packed two ways (two builds'
// quib-pack, say), the shares say which stream decodes faster.
//     container_decode ORIGINAL CONTAINER... [--times N]
#include <lz4.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "quib/lzss.h"

namespace {

using bytes = std::vector<std::uint8_t>;
using clock_type = std::chrono::steady_clock;

bytes slurp(const char* name) {
    std::ifstream file(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

template <typename Call>
double seconds(int times, Call call) {
    const auto start = clock_type::now();
    for (int k = 0; k < times; ++k) call();
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    int times = 1;
    std::vector<const char*> names;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--times") == 0 && k + 1 < argc) {
            times = std::max(1, std::atoi(argv[++k]));
        } else {
            names.push_back(argv[k]);
        }
    }
    if (names.size() < 2) {
        std::fprintf(stderr, "usage: container_decode ORIGINAL CONTAINER... [--times N]\n");
        return 2;
    }
    const bytes original = slurp(names[0]);
    const int size = static_cast<int>(original.size());
    bytes lz4(static_cast<std::size_t>(LZ4_compressBound(size)));
    lz4.resize(static_cast<std::size_t>(LZ4_compress_default(reinterpret_cast<const char*>(original.data()),
                                                             reinterpret_cast<char*>(lz4.data()), size,
                                                             static_cast<int>(lz4.size()))));
    bytes out(original.size());
    std::printf("%-40s %9s %9s %7s\n", "container", "quib MB/s", "lz4 MB/s", "/lz4");
    for (std::size_t c = 1; c < names.size(); ++c) {
        const bytes container = slurp(names[c]);
        if (container.size() < QUIB_HEADER_SIZE) return 1;
        const std::uint8_t* stream = container.data() + QUIB_HEADER_SIZE;
        const auto stream_size = static_cast<std::uint32_t>(container.size() - QUIB_HEADER_SIZE);
        const auto ours = [&] { quib_decode(stream, out.data(), stream_size, static_cast<std::uint32_t>(size)); };
        const auto theirs = [&] {
            LZ4_decompress_safe(reinterpret_cast<const char*>(lz4.data()), reinterpret_cast<char*>(out.data()),
                                static_cast<int>(lz4.size()), size);
        };
        ours();
        if (out != original) {
            std::fprintf(stderr, "%s does not decode to %s\n", names[c], names[0]);
            return 1;
        }
        std::vector<double> shares;
        double best_ours = 1e9;
        double best_theirs = 1e9;
        for (int round = 0; round < 45; ++round) {
            const double a = seconds(times, ours);
            const double b = seconds(times, theirs);
            const double c2 = seconds(times, ours);
            shares.push_back(b / ((a + c2) / 2));
            best_ours = std::min({best_ours, a, c2});
            best_theirs = std::min(best_theirs, b);
        }
        std::sort(shares.begin(), shares.end());
        std::printf("%-40s %9.0f %9.0f %7.2f\n", names[c], size * double(times) / best_ours / 1e6,
                    size * double(times) / best_theirs / 1e6, shares[shares.size() / 2]);
    }
    return 0;
}
