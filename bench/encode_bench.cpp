// SPDX-License-Identifier: MIT
// Encoding speed and size: the optimal encoder against a plain greedy parse
// of the same data, and against LZ4's high-compression mode at level 9 (the
// level of the lz4 program's -9), in the same run; then the fastest level
// on one thread and on eight (a pool kept for the run), and the ratio of
// the two. Rates are input bytes per second.
#include <lz4hc.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "corpus.h"
#include "greedy_encode.h"
#include "harness.h"
#include "quib/lzss.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// quib_encode on one thread, as a one-thread encoder is measured.
std::size_t encode_optimal(const bytes& in, bytes& stream, std::vector<std::max_align_t>& work) {
    const auto n = static_cast<std::uint32_t>(in.size());
    std::uint64_t length = 0;
    // The caller allocates stream and work before its timed loop, so this wrapper adds no
    // allocation to the timing. The work size is passed in bytes, not in vector elements.
    quib_encode(in.data(), stream.data(), n, stream.size(), 1, nullptr, work.data(),
                work.size() * sizeof(std::max_align_t), &length);
    return length;
}

// quib_encode_level at the fastest level on `threads` threads, on runner
// (null for one thread).
void encode_fastest(const bytes& in, bytes& stream, std::vector<std::max_align_t>& work, unsigned threads,
                    const quib_runner* runner) {
    const auto n = static_cast<std::uint32_t>(in.size());
    std::uint64_t length = 0;
    // The length is dropped, as this level is compared by speed alone and has no size column.
    quib_encode_level(in.data(), stream.data(), n, stream.size(), QUIB_MIN_LEVEL, threads, runner, work.data(),
                      work.size() * sizeof(std::max_align_t), &length);
}

// Sizes the pool and forms the benchmark names that the second table looks up. The x8 in that
// table's headings is plain text and has to be changed along with it.
constexpr unsigned many_threads = 8;

// Written by the benchmark bodies and read by the first table once they have run; a benchmark that
// is filtered out leaves its zero.
struct sizes {
    std::size_t optimal = 0;
    std::size_t greedy = 0;
    std::size_t lz4hc = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const std::size_t size = init_bench(argc, argv);
    std::vector<corpus_entry> corpus = make_real_corpus(size);
    for (auto& entry : make_corpus(size)) corpus.push_back(std::move(entry));
    // Degenerate inputs that make naive match finders crawl.
    for (auto& entry : make_degenerate_corpus(size)) corpus.push_back(std::move(entry));

    // The added element makes up for the rounding down of the division: with 32-byte elements, 100
    // bytes give 100 / 32 + 1 = 4 elements, or 128 bytes.
    std::vector<std::max_align_t> pool_memory(quib_pool_size(many_threads) / sizeof(std::max_align_t) + 1);
    quib_pool* pool = nullptr;
    quib_pool_init(pool_memory.data(), pool_memory.size() * sizeof(std::max_align_t), many_threads, &pool);
    const quib_runner runner = quib_pool_runner(pool);

    // Given its full length here because the lambdas below keep references to its elements, as
    // they do to those of corpus. Growing either vector after registration could leave them
    // dangling.
    std::vector<sizes> sized(corpus.size());
    for (std::size_t c = 0; c < corpus.size(); ++c) {
        const corpus_entry& e = corpus[c];
        sizes& z = sized[c];
        // Registration only stores the lambda. The library may call it several times, for
        // repetitions and to settle the iteration count, so the buffers are set up anew in each
        // call.
        benchmark::RegisterBenchmark(("encode/" + e.name + "/quib").c_str(), [&e, &z](benchmark::State& s) {
            const auto n = static_cast<std::uint32_t>(e.data.size());
            bytes stream(quib_encode_bound(n));
            std::vector<std::max_align_t> work(quib_encode_work_size(n, 1) / sizeof(std::max_align_t) + 1);
            for (auto _ : s) z.optimal = encode_optimal(e.data, stream, work);
            // Check the round trip once, outside the timing.
            bytes back(n);
            if (quib_decode(stream.data(), back.data(), static_cast<std::uint32_t>(z.optimal), n) != n ||
                back != e.data) {
                s.SkipWithError("round trip failed");
            }
            // This sets the bytes_per_second counter that the reporter in harness.cpp collects;
            // without it the table would show 0 for this benchmark.
            s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * n));
        });
        for (const unsigned threads : {1u, many_threads}) {
            const std::string name = "encode/" + e.name + "/fastest_t" + std::to_string(threads);
            // threads is captured by value because the loop variable is gone by the time the
            // benchmark runs, while e and runner live until main returns.
            benchmark::RegisterBenchmark(name.c_str(), [&e, &runner, threads](benchmark::State& s) {
                const auto n = static_cast<std::uint32_t>(e.data.size());
                bytes stream(quib_encode_bound(n));
                std::vector<std::max_align_t> work(quib_encode_work_size(n, threads) / sizeof(std::max_align_t) + 1);
                for (auto _ : s) encode_fastest(e.data, stream, work, threads, threads == 1 ? nullptr : &runner);
                s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * n));
            });
        }
        benchmark::RegisterBenchmark(("encode/" + e.name + "/greedy").c_str(), [&e, &z](benchmark::State& s) {
            // greedy_encode returns a new vector each time, so its allocation is part of the
            // measured time, unlike the reused buffers of the other encoders.
            for (auto _ : s) z.greedy = greedy_encode(e.data).size();
            s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations() * e.data.size()));
        });
        benchmark::RegisterBenchmark(("encode/" + e.name + "/lz4hc9").c_str(), [&e, &z](benchmark::State& s) {
            const int n = static_cast<int>(e.data.size());
            std::vector<char> out(static_cast<std::size_t>(LZ4_compressBound(n)));
            for (auto _ : s) {
                // The output buffer has LZ4's worst-case size, so even data that does not compress
                // fits.
                z.lz4hc = static_cast<std::size_t>(LZ4_compress_HC(reinterpret_cast<const char*>(e.data.data()),
                                                                   out.data(), n, static_cast<int>(out.size()), 9));
            }
            s.SetBytesProcessed(static_cast<std::int64_t>(s.iterations()) * n);
        });
    }
    // All the benchmarks run here, so everything they refer to must be ready by now, and sized
    // holds results only afterwards.
    const auto rate = run_benchmarks();

    // Looks a rate up by its full registered name, in millions of bytes per second. A name without
    // a result, such as one filtered out, gives 0.
    auto mb = [&](const std::string& name) {
        const auto found = rate.find(name);
        return found == rate.end() ? 0.0 : found->second / 1e6;
    };
    std::printf("\n%-9s %8s %8s %8s %10s %10s %10s %8s\n", "data", "quib", "greedy", "lz4hc-9", "quib size",
                "greedy", "lz4hc-9", "saved");
    std::printf("%-9s %8s %8s %8s %10s %10s %10s %8s\n", "", "MB/s", "MB/s", "MB/s", "bytes", "bytes", "bytes",
                "vs greedy");
    for (std::size_t c = 0; c < corpus.size(); ++c) {
        const std::string base = "encode/" + corpus[c].name + "/";
        const sizes& z = sized[c];
        // The last column is the share of the greedy size saved: 900 bytes against 1000 gives
        // 10.0%, and a larger optimal result gives a negative figure. The test on z.greedy avoids
        // dividing by zero.
        std::printf("%-9s %8.1f %8.1f %8.1f %10zu %10zu %10zu %7.1f%%\n", corpus[c].name.c_str(), mb(base + "quib"),
                    mb(base + "greedy"), mb(base + "lz4hc9"), z.optimal, z.greedy, z.lz4hc,
                    z.greedy ? 100.0 * (1.0 - double(z.optimal) / double(z.greedy)) : 0.0);
    }
    std::printf("\n%-9s %8s %8s %8s\n", "data", "-1 x1", "-1 x8", "x8/x1");
    std::printf("%-9s %8s %8s\n", "", "MB/s", "MB/s");
    for (const corpus_entry& e : corpus) {
        const std::string base = "encode/" + e.name + "/fastest_t";
        const double one = mb(base + "1");
        const double many = mb(base + std::to_string(many_threads));
        // The last column is the speedup: 200 MB/s on one thread and 1000 on eight give 5.00. It
        // is 0 when the one-thread rate is absent.
        std::printf("%-9s %8.1f %8.1f %8.2f\n", e.name.c_str(), one, many, one > 0 ? many / one : 0.0);
    }
    // Comes after the last use of runner and before pool_memory, which was handed to the pool, is
    // freed at the end of main.
    quib_pool_end(pool);
    benchmark::Shutdown();
    return 0;
}
