// SPDX-License-Identifier: MIT
#include "harness.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

class collecting_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> bytes_per_second;

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions, the median stands for the benchmark.
        for (const Run& run : runs) {
            const auto rate = run.counters.find("bytes_per_second");
            if (rate == run.counters.end()) continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type == Run::RT_Iteration || median) {
                bytes_per_second[run.run_name.str()] = rate->second;
            }
        }
    }
};

}  // namespace

std::size_t init_bench(int argc, char** argv) {
    std::size_t size = 4u << 20;
    // Nine runs of each, interleaved at random so that a drifting clock
    // speed touches every contender alike, their median reported, unless
    // the command line says otherwise (later flags win).
    static char repetitions[] = "--benchmark_repetitions=9";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates_only[] = "--benchmark_report_aggregates_only=true";
    static std::vector<char*> args;
    args = {argv[0], repetitions, interleaving, aggregates_only};
    for (int k = 1; k < argc; ++k) {
        const char flag[] = "--corpus-size=";
        if (std::strncmp(argv[k], flag, sizeof flag - 1) == 0) {
            size = std::strtoull(argv[k] + sizeof flag - 1, nullptr, 10);
        } else {
            args.push_back(argv[k]);
        }
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    return size;
}

std::map<std::string, double> run_benchmarks() {
    collecting_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return reporter.bytes_per_second;
}
