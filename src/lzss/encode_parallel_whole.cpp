// SPDX-License-Identifier: MIT
// The whole-buffer encoder on several threads: the rounds of
// parallel_rounds.h over all of src, the stream written straight into dst.
#include "parallel_rounds.h"
#include "quib/lzss.h"
#include "threads.h"

using namespace lzss_format;
using namespace lzss_parallel;

namespace {

// No round longer than the input, so a small input takes little memory.
std::uint32_t round_units_for(std::uint32_t src_len, unsigned threads) {
    // Multiplied in 64 bits so the product cannot wrap; the cast below narrows it only when it is
    // no larger than units, which fits 32 bits.
    const std::uint64_t full = std::uint64_t{part_units} * threads;
    const std::uint32_t units = src_len / unit_bytes;
    // An input shorter than one unit still gets a round of 1 unit, never 0.
    return units < full ? (units == 0 ? 1 : units) : static_cast<std::uint32_t>(full);
}

bool threads_in_range(unsigned threads) { return threads >= 1 && threads <= QUIB_MAX_THREADS; }

}  // namespace

unsigned quib_usable_threads() {
    const unsigned cores = lzss_threads::usable_threads();
    return cores < QUIB_MAX_THREADS ? cores : QUIB_MAX_THREADS;
}

std::size_t quib_jobs_memory_size(unsigned count) {
    return threads_in_range(count) ? lzss_threads::own_threads_size(count) : 0;
}

void quib_run_jobs(const quib_runner* runner, quib_job job, void* job_context, unsigned count, void* memory) {
    if (!threads_in_range(count)) return;
    lzss_threads::run_jobs(runner, job, job_context, count, memory);
}

// A dry run: the carver starts at null and only adds up sizes. It must carve exactly as
// quib_encode_parallel does, or the size would not match.
std::size_t quib_encode_parallel_work_size(std::uint32_t src_len, unsigned threads) {
    if (!threads_in_range(threads)) return 0;
    carver c{nullptr};
    rounds r;
    carve_rounds(c, r, threads, round_units_for(src_len, threads), nullptr);
    return c.used;
}

// *dst_len is output only, and stays untouched when quib_bad_threads is returned.
quib_status quib_encode_parallel(const std::uint8_t* src, std::uint32_t src_len, std::uint8_t* dst,
                                 std::uint64_t* dst_len, unsigned threads, void* work, std::size_t work_size,
                                 const quib_runner* runner) {
    // The range goes first: for a bad count the size is 0, which every work_size would meet.
    if (!threads_in_range(threads) || work_size < quib_encode_parallel_work_size(src_len, threads)) {
        return quib_bad_threads;
    }
    carver c{static_cast<std::uint8_t*>(work)};
    rounds r;
    carve_rounds(c, r, threads, round_units_for(src_len, threads), runner);
    const std::uint32_t units = src_len / unit_bytes;
    const input_window in{src, 0, units};
    std::uint64_t written = 0;
    while (r.next < units) {
        // Comparing what is left avoids a sum that could wrap. With 10 units and rounds of 4, the
        // ends are 4, 8 and 10.
        const std::uint32_t end = units - r.next > r.round_units ? r.next + r.round_units : units;
        written += run_round(r, in, end, dst + written, nullptr);
    }
    const bool odd = src_len % unit_bytes != 0;
    // Needed even when no round ran. The last byte is read only if odd, so an empty src is not
    // touched.
    written += finish_rounds(r, in, odd, odd ? src[src_len - 1] : 0, src_len == 0, dst + written);
    *dst_len = written;
    return quib_done;
}
