// Names are bytes here: they go to the system exactly as given.
#include <sched.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "system_io.h"

void take_arguments(int*, char***) {}

std::FILE* open_file(const char* path, const char* mode) { return std::fopen(path, mode); }

bool same_file(const char* a, const char* b) {
    std::error_code error;
    const bool same = std::filesystem::equivalent(a, b, error);
    return !error && same;
}

std::int64_t regular_file_size(std::FILE* file) {
    struct stat facts;
    if (fstat(fileno(file), &facts) != 0 || !S_ISREG(facts.st_mode)) return -1;
    return static_cast<std::int64_t>(facts.st_size);
}

bool stream_is_console(std::FILE*) { return false; }

void print_error(const char* text) { std::fputs(text, stderr); }

int usable_cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    const unsigned all = std::thread::hardware_concurrency();
    return all == 0 ? 1 : static_cast<int>(all);
}

void run_in_parallel(int count, void (*work)(void* context, int k), void* context) {
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(count));
    for (int k = 0; k + 1 < count; ++k) threads.emplace_back(work, context, k);
    if (count > 0) work(context, count - 1);
    for (auto& t : threads) t.join();
}
