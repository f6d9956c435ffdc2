// SPDX-License-Identifier: MIT
// What both benchmark programs share: the corpus size flag, and running the
// registered benchmarks while keeping each one's throughput for the ratio
// tables printed at the end.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <string>

// Takes --corpus-size=BYTES out of the arguments (default: 4 MiB) and
// hands the rest to Google Benchmark, after defaults of nine interleaved
// repetitions reported as their median. Returns the corpus size.
std::size_t init_bench(int argc, char** argv);

// Runs every registered benchmark; returns bytes per second by name.
std::map<std::string, double> run_benchmarks();
