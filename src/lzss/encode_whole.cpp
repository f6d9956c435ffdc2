// SPDX-License-Identifier: MIT
// The whole-buffer encoder, the stream written straight into dst. On one
// thread it goes through the input once, with no rounds and no threads to
// start: at the levels below the best, the parse of match_finder.h, each
// group written as it fills (on inputs with few matches, random bytes or
// packed data, 15-20% faster than one thread's rounds); at the best, a
// cell's matches at a time, then its walk. On more, the rounds of
// parallel_rounds.h. Both give the same stream, the one the rounds are
// held to.
#include <algorithm>

#include "group_writer.h"
#include "lzss_format.h"
#include "match_finder.h"
#include "parallel_rounds.h"
#include "quib/lzss.h"
#include "threads.h"

using namespace quib_format;
using namespace quib_group_writer;
using namespace quib_match;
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

// A level below the best in one pass, on one thread; work holds
// finder_work_bytes.
std::uint64_t encode_chains_one_pass(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t src_len,
                                     unsigned level, void* work) {
    const std::uint32_t units = src_len / unit_bytes;
    group_writer writer;
    const std::uint64_t length = parse_into_stream({src, 0, units}, 0, units, work, false, level, writer, dst);
    const bool odd = src_len % unit_bytes != 0;
    return length + finish_stream(writer, odd, odd ? src[src_len - 1] : 0, src_len == 0, dst + length);
}

// The best level in one pass, on one thread; work holds finder_work_bytes.
std::uint64_t encode_one_pass(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t src_len, void* work) {
    const std::uint32_t units = src_len / unit_bytes;
    const input_window in{src, 0, units};
    group_writer writer;
    std::uint64_t length = 0;
    std::uint16_t tokens[block_units];
    std::uint32_t walked = 0;
    for (std::uint32_t begin = 0; begin < units; begin += std::min(block_units, units - begin)) {
        const std::uint32_t end = begin + std::min(block_units, units - begin);
        const round_tokens store{tokens, nullptr, nullptr, begin};
        find_matches(in, begin, end, work, store, begin != 0, best_level);
        length += walk(in, store, end, &walked, best_level, writer, dst + length);
    }
    const bool odd = src_len % unit_bytes != 0;
    return length + finish_stream(writer, odd, odd ? src[src_len - 1] : 0, src_len == 0, dst + length);
}

// No round longer than the input, so a small input takes little memory.
std::uint32_t round_units_for(std::uint32_t src_len, unsigned threads) {
    const std::uint64_t full = std::uint64_t{part_units} * threads;
    const std::uint32_t units = src_len / unit_bytes;
    return units < full ? (units == 0 ? 1 : units) : static_cast<std::uint32_t>(full);
}

// Without a caller's runner the rounds of one call run on a pool kept for
// the call: threads started for each round would wait for their cores at
// every round's start.
void* take_pool_memory(carver& c, unsigned threads) {
    return c.take<std::max_align_t>((quib_pool_size(threads) + sizeof(std::max_align_t) - 1) /
                                    sizeof(std::max_align_t));
}

}  // namespace

std::uint64_t quib_encode_bound(std::uint32_t src_len) { return QUIB_ENCODE_BOUND(src_len); }

std::size_t quib_encode_work_size(std::uint32_t src_len, unsigned threads) {
    threads = quib_thread_count(threads);
    if (threads == 1) return finder_work_bytes;
    carver c{nullptr};
    take_pool_memory(c, threads);
    rounds r;
    carve_rounds(c, r, threads, round_units_for(src_len, threads), nullptr);
    return c.used;
}

quib_status quib_encode(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t src_len, std::uint64_t dst_len,
                        unsigned threads, const quib_runner* runner, void* work, std::size_t work_size,
                        std::uint64_t* stream_len) {
    return quib_encode_level(src, dst, src_len, dst_len, QUIB_DEFAULT_LEVEL, threads, runner, work, work_size,
                             stream_len);
}

quib_status quib_encode_level(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t src_len,
                              std::uint64_t dst_len, int level, unsigned threads, const quib_runner* runner,
                              void* work, std::size_t work_size, std::uint64_t* stream_len) {
    const unsigned finder_level = level_for(level);
    threads = quib_thread_count(threads);
    if (dst_len < quib_encode_bound(src_len) || work_size < quib_encode_work_size(src_len, threads)) {
        return quib_memory_too_small;
    }
    quib_advise_huge_pages(work, quib_encode_work_size(src_len, threads));
    if (threads == 1) {
        *stream_len = finder_level < best_level ? encode_chains_one_pass(src, dst, src_len, finder_level, work)
                                                : encode_one_pass(src, dst, src_len, work);
        QUIB_ASSERT(*stream_len <= quib_encode_bound(src_len));
        return quib_ok;
    }
    carver c{static_cast<std::uint8_t*>(work)};
    void* pool_memory = take_pool_memory(c, threads);
    quib_pool* pool = nullptr;
    quib_runner pool_runner;
    if (runner == nullptr) {
        quib_pool_init(pool_memory, quib_pool_size(threads), threads, &pool);
        pool_runner = quib_pool_runner(pool);
        runner = &pool_runner;
    }
    rounds r;
    carve_rounds(c, r, threads, round_units_for(src_len, threads), runner);
    r.level = finder_level;
    const std::uint32_t units = src_len / unit_bytes;
    const input_window in{src, 0, units};
    std::uint64_t written = 0;
    while (r.next < units) {
        written += run_round(r, in, round_end_at_input_end(r, units), dst + written, nullptr);
    }
    const bool odd = src_len % unit_bytes != 0;
    written += finish_rounds(r, in, odd, odd ? src[src_len - 1] : 0, src_len == 0, dst + written);
    if (pool != nullptr) quib_pool_end(pool);
    QUIB_ASSERT(written <= quib_encode_bound(src_len));
    *stream_len = written;
    return quib_ok;
}
