// SPDX-License-Identifier: MIT
// The whole-buffer encoder: the rounds of parallel_rounds.h over all of
// src, on any number of threads (one included: a round on one thread
// costs what a single-threaded parse costs), the stream written straight
// into dst.
#include "lzss_format.h"
#include "parallel_rounds.h"
#include "quib/lzss.h"

using namespace quib_format;
using namespace quib_parallel;

// The bound is a macro for arrays sized at compile time; it must say what
// the format's own rules say: a flag word per group of tokens, at least one.
static_assert(QUIB_ENCODE_BOUND(0) == flag_word_bytes);
static_assert(QUIB_ENCODE_BOUND(1) == 1 + flag_word_bytes);
static_assert(QUIB_ENCODE_BOUND(unit_bytes * tokens_per_group) == unit_bytes * tokens_per_group + flag_word_bytes);
static_assert(QUIB_ENCODE_BOUND(unit_bytes * tokens_per_group + 1) ==
              unit_bytes * tokens_per_group + 1 + 2 * flag_word_bytes);
static_assert(QUIB_ENCODE_BOUND(0xFFFFFFFFu) ==
              0xFFFFFFFFull + (0x80000000ull + tokens_per_group - 1) / tokens_per_group * flag_word_bytes);

namespace {

// No round longer than the input, so a small input takes little memory.
std::uint32_t round_units_for(std::uint32_t src_len, unsigned threads) {
    const std::uint64_t full = std::uint64_t{part_units} * threads;
    const std::uint32_t units = src_len / unit_bytes;
    return units < full ? (units == 0 ? 1 : units) : static_cast<std::uint32_t>(full);
}

}  // namespace

std::uint64_t quib_encode_bound(std::uint32_t src_len) { return QUIB_ENCODE_BOUND(src_len); }

std::size_t quib_encode_work_size(std::uint32_t src_len, unsigned threads) {
    threads = quib_thread_count(threads);
    carver c{nullptr};
    rounds r;
    carve_rounds(c, r, threads, round_units_for(src_len, threads), nullptr);
    return c.used;
}

quib_status quib_encode(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t src_len, std::uint64_t dst_len,
                        unsigned threads, const quib_runner* runner, void* work, std::size_t work_size,
                        std::uint64_t* stream_len) {
    threads = quib_thread_count(threads);
    if (dst_len < quib_encode_bound(src_len) || work_size < quib_encode_work_size(src_len, threads)) {
        return quib_memory_too_small;
    }
    carver c{static_cast<std::uint8_t*>(work)};
    rounds r;
    carve_rounds(c, r, threads, round_units_for(src_len, threads), runner);
    const std::uint32_t units = src_len / unit_bytes;
    const input_window in{src, 0, units};
    std::uint64_t written = 0;
    while (r.next < units) {
        const std::uint32_t end = units - r.next > r.round_units ? r.next + r.round_units : units;
        written += run_round(r, in, end, dst + written, nullptr);
    }
    const bool odd = src_len % unit_bytes != 0;
    written += finish_rounds(r, in, odd, odd ? src[src_len - 1] : 0, src_len == 0, dst + written);
    QUIB_ASSERT(written <= quib_encode_bound(src_len));
    *stream_len = written;
    return quib_ok;
}
