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
        for (const Run& run : runs) {
            const auto rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end()) bytes_per_second[run.benchmark_name()] = rate->second;
        }
    }
};

}  // namespace

std::size_t init_bench(int* argc, char** argv) {
    std::size_t size = 4u << 20;
    int kept = 1;
    for (int k = 1; k < *argc; ++k) {
        const char flag[] = "--corpus-size=";
        if (std::strncmp(argv[k], flag, sizeof flag - 1) == 0) {
            size = std::strtoull(argv[k] + sizeof flag - 1, nullptr, 10);
        } else {
            argv[kept++] = argv[k];
        }
    }
    *argc = kept;
    benchmark::Initialize(argc, argv);
    return size;
}

std::map<std::string, double> run_benchmarks() {
    collecting_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return reporter.bytes_per_second;
}
