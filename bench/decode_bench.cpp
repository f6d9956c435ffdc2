// SPDX-License-Identifier: MIT
// Decoding speed: our decoder against the byte-at-a-time reference loop,
// against memcpy of the same output size, and against LZ4's safe decoder on
// the same data compressed by LZ4. Every rate is output bytes per second;
// the table at the end gives the ratios from this one run.
#include <lz4.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "corpus.h"
#include "harness.h"
#include "quib/lzss.h"
#include "reference_decode.h"

namespace {

using bytes = std::vector<std::uint8_t>;

struct prepared {
    std::string name;
    bytes original;
    bytes stream;  // ours, from quib_encode
    bytes lz4;     // LZ4's, default level
};

prepared prepare(const corpus_entry& entry) {
    prepared p{entry.name, entry.data, {}, {}};
    const auto n = static_cast<std::uint32_t>(entry.data.size());
    const std::size_t work_size = quib_encode_work_size(n, 0);
    std::vector<std::max_align_t> work(work_size / sizeof(std::max_align_t) + 1);
    p.stream.resize(quib_encode_bound(n));
    std::uint64_t length = 0;
    quib_encode(entry.data.data(), p.stream.data(), n, p.stream.size(), 0, nullptr, work.data(), work_size, &length);
    p.stream.resize(length);
    p.lz4.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(n))));
    p.lz4.resize(static_cast<std::size_t>(
        LZ4_compress_default(reinterpret_cast<const char*>(entry.data.data()),
                             reinterpret_cast<char*>(p.lz4.data()), static_cast<int>(n),
                             static_cast<int>(p.lz4.size()))));
    return p;
}

// Set for one untimed run of each decoder, whose output is then compared:
// a drained decoder copies its pieces on only then, since a writer that
// drains them copies them into the page cache or a socket, not into place.
bool verifying = false;

template <typename Decode>
void run_decode(benchmark::State& state, const prepared& p, Decode decode) {
    bytes out(p.original.size());
    verifying = true;
    const std::size_t checked = decode(p, out.data());
    verifying = false;
    if (checked != out.size() || out != p.original) state.SkipWithError("decoded bytes differ");
    for (auto _ : state) {
        const std::size_t produced = decode(p, out.data());
        if (produced != out.size()) state.SkipWithError("decoded size differs");
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

std::size_t ours(const prepared& p, std::uint8_t* out) {
    return quib_decode(p.stream.data(), out, static_cast<std::uint32_t>(p.stream.size()),
                       static_cast<std::uint32_t>(p.original.size()));
}

// The resumable decoder fed the stream in pieces of `piece` bytes. With
// in_place, its output goes straight into place in the whole output, piece
// by piece; otherwise into one reused buffer of `piece` bytes, drained
// after every call, as a file writer drains it.
template <std::size_t piece, bool in_place>
std::size_t resumable(const prepared& p, std::uint8_t* out) {
    static std::vector<std::uint8_t> memory(quib_decoder_size());
    static std::vector<std::uint8_t> drained(piece);
    quib_decoder* d = quib_decoder_init(memory.data(), static_cast<std::uint32_t>(p.original.size()));
    std::size_t produced = 0;
    for (std::size_t at = 0; at < p.stream.size();) {
        quib_in_buffer in{p.stream.data() + at, std::min(piece, p.stream.size() - at), 0};
        at += in.size;
        quib_status status;
        do {
            const std::size_t room = std::min(piece, p.original.size() - produced);
            quib_out_buffer o{in_place ? out + produced : drained.data(), room, 0};
            status = quib_decoder_run(d, &in, &o);
            if (!in_place && verifying) std::memcpy(out + produced, drained.data(), o.pos);
            benchmark::DoNotOptimize(o.dst);
            produced += o.pos;
        } while (status == quib_need_output);
        if (status != quib_need_input) break;
    }
    return produced;
}

std::size_t reference(const prepared& p, std::uint8_t* out) {
    // Our streams have no distance-0 copies, so the buffer need not be re-zeroed.
    return reference_decode(p.stream.data(), out, static_cast<std::uint32_t>(p.stream.size()),
                            static_cast<std::uint32_t>(p.original.size()));
}

std::size_t copy(const prepared& p, std::uint8_t* out) {
    std::memcpy(out, p.original.data(), p.original.size());
    return p.original.size();
}

std::size_t lz4(const prepared& p, std::uint8_t* out) {
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(p.lz4.data()),
                                      reinterpret_cast<char*>(out), static_cast<int>(p.lz4.size()),
                                      static_cast<int>(p.original.size()));
    return n < 0 ? 0 : static_cast<std::size_t>(n);
}

// Seconds for `times` decodes in a row.
double seconds(const prepared& p, std::uint8_t* out, std::size_t (*decode)(const prepared&, std::uint8_t*),
               int times) {
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < times; ++k) benchmark::DoNotOptimize(decode(p, out));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The speed of each of `contenders` as a share of quib_decode's, timed in
// turn with it: each round times quib_decode, every contender, then
// quib_decode again, and each share is that round's mean quib_decode time
// over the contender's. The median of the rounds' shares. This host's
// speed drifts over minutes, which separate benchmarks of a few seconds
// each meet at different moments; rounds of a fraction of a second meet it
// alike. Each timing takes at least 10 ms of quib_decode's time.
std::vector<double> shares_in_turn(const prepared& p, std::size_t (*const* contenders)(const prepared&, std::uint8_t*),
                                   std::size_t count, int rounds) {
    bytes out(p.original.size());
    const double once = seconds(p, out.data(), ours, 1);
    const int times = std::max(1, static_cast<int>(0.01 / std::max(once, 1e-6)));
    std::vector<std::vector<double>> per_round(count);
    for (int r = 0; r < rounds; ++r) {
        const double before = seconds(p, out.data(), ours, times);
        std::vector<double> took(count);
        for (std::size_t c = 0; c < count; ++c) took[c] = seconds(p, out.data(), contenders[c], times);
        const double quib = (before + seconds(p, out.data(), ours, times)) / 2;
        for (std::size_t c = 0; c < count; ++c) per_round[c].push_back(quib / took[c]);
    }
    std::vector<double> medians;
    for (auto& shares : per_round) {
        std::sort(shares.begin(), shares.end());
        medians.push_back(shares[shares.size() / 2]);
    }
    return medians;
}

// Takes --in-turn-passes=N out of the arguments: how many passes over the
// corpus the in-turn table makes (default 1).
int take_in_turn_passes(int& argc, char** argv) {
    const char flag[] = "--in-turn-passes=";
    int passes = 1;
    int kept = 1;
    for (int k = 1; k < argc; ++k) {
        if (std::strncmp(argv[k], flag, sizeof flag - 1) == 0) {
            passes = std::max(1, std::atoi(argv[k] + sizeof flag - 1));
        } else {
            argv[kept++] = argv[k];
        }
    }
    argc = kept;
    return passes;
}

}  // namespace

int main(int argc, char** argv) {
    const int in_turn_passes = take_in_turn_passes(argc, argv);
    const std::size_t size = init_bench(argc, argv);
    std::vector<prepared> corpus;
    for (const auto& entry : make_real_corpus(size)) corpus.push_back(prepare(entry));
    for (const auto& entry : make_corpus(size)) corpus.push_back(prepare(entry));
    for (const auto& entry : make_degenerate_corpus(size)) corpus.push_back(prepare(entry));

    const std::pair<const char*, std::size_t (*)(const prepared&, std::uint8_t*)> decoders[] = {
        {"quib", ours},
        {"stream", resumable<256 * 1024, true>},
        {"drain", resumable<256 * 1024, false>},
        {"stream64", resumable<64 * 1024, true>},
        {"drain64", resumable<64 * 1024, false>},
        {"reference", reference},
        {"memcpy", copy},
        {"lz4", lz4}};
    for (const prepared& p : corpus) {
        for (const auto& [label, decode] : decoders) {
            benchmark::RegisterBenchmark(("decode/" + p.name + "/" + label).c_str(),
                                         [&p, decode = decode](benchmark::State& s) {
                                             run_decode(s, p, decode);
                                         });
        }
    }
    const auto rate = run_benchmarks();

    auto mb = [&](const std::string& name) {
        const auto found = rate.find(name);
        return found == rate.end() ? 0.0 : found->second / 1e6;
    };
    std::printf("\n%-8s %9s %9s %9s %9s %8s %8s %8s %7s %7s\n", "data", "quib", "reference", "memcpy",
                "lz4", "x ref", "/memcpy", "/lz4", "ratio", "lz4 r.");
    std::printf("%-8s %9s %9s %9s %9s\n", "", "MB/s", "MB/s", "MB/s", "MB/s");
    for (const prepared& p : corpus) {
        const std::string base = "decode/" + p.name + "/";
        const double q = mb(base + "quib");
        const double r = mb(base + "reference");
        const double m = mb(base + "memcpy");
        const double l = mb(base + "lz4");
        std::printf("%-8s %9.0f %9.0f %9.0f %9.0f %8.2f %7.0f%% %7.0f%% %6.1f%% %6.1f%%\n", p.name.c_str(), q,
                    r, m, l, r > 0 ? q / r : 0, m > 0 ? 100 * q / m : 0, l > 0 ? 100 * q / l : 0,
                    100.0 * p.stream.size() / p.original.size(), 100.0 * p.lz4.size() / p.original.size());
    }
    // The resumable decoder as a share of quib_decode's speed on the same
    // data: pieces of 256 KiB and 64 KiB, into place or drained; and
    // quib_decode as a share of LZ4's. All timed in turn, in 15 rounds, in
    // each of the passes over the corpus; each cell is the median of the
    // passes. The host's speed moves over minutes, and a share with it by
    // 0.05 or more: passes a minute or so apart meet different moments.
    std::size_t (*const in_turn_rows[])(const prepared&, std::uint8_t*) = {
        resumable<256 * 1024, true>, resumable<256 * 1024, false>, resumable<64 * 1024, true>,
        resumable<64 * 1024, false>, lz4};
    constexpr std::size_t row_count = std::size(in_turn_rows);
    std::vector<const prepared*> timed;
    for (const prepared& p : corpus) {
        if (mb("decode/" + p.name + "/quib") != 0) timed.push_back(&p);  // not filtered out
    }
    // shares[kind][row] over the passes.
    std::vector<std::vector<std::vector<double>>> shares(timed.size(), std::vector<std::vector<double>>(row_count));
    for (int pass = 0; pass < in_turn_passes; ++pass) {
        for (std::size_t k = 0; k < timed.size(); ++k) {
            const std::vector<double> s = shares_in_turn(*timed[k], in_turn_rows, row_count, 15);
            for (std::size_t r = 0; r < row_count; ++r) {
                // The last row is printed as quib_decode over LZ4.
                shares[k][r].push_back(r + 1 < row_count ? s[r] : 1 / s[r]);
            }
        }
    }
    std::printf("\n%-8s %9s %9s %9s %9s %9s   (resumable / quib_decode, quib_decode / lz4, timed in turn",
                "data", "256K", "256K drn", "64K", "64K drn", "/lz4");
    if (in_turn_passes > 1) std::printf("; median of %d passes", in_turn_passes);
    std::printf(")\n");
    for (std::size_t k = 0; k < timed.size(); ++k) {
        std::printf("%-8s", timed[k]->name.c_str());
        for (auto& cell : shares[k]) {
            std::sort(cell.begin(), cell.end());
            std::printf(" %9.2f", cell[cell.size() / 2]);
        }
        std::printf("\n");
    }
    if (in_turn_passes > 1) {
        std::printf("\n%-8s %9s %9s %9s %9s %9s   (lowest and highest pass)\n", "data", "256K", "256K drn", "64K",
                    "64K drn", "/lz4");
        for (std::size_t k = 0; k < timed.size(); ++k) {
            std::printf("%-8s", timed[k]->name.c_str());
            for (const auto& cell : shares[k]) std::printf(" %4.2f-%4.2f", cell.front(), cell.back());
            std::printf("\n");
        }
    }
    benchmark::Shutdown();
    return 0;
}
