// SPDX-License-Identifier: MIT
// The encoder on threads against its one-pass parse on one thread: byte
// for byte the same stream for every thread count, every runner and every way
// of cutting input and output, on inputs shaped to reach the places where
// rounds meet (one round exactly and a unit either side, a long match
// across a round's end, inputs shorter than the lookahead) and on larger
// text.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "encode_pieces.h"
#include "quib/lzss.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Positions a thread matches per round in both threaded forms; a test
// input sized by it lands on round boundaries.
constexpr std::size_t round_bytes_per_thread = 512 * 1024;

bytes encode_parallel(const bytes& input, unsigned threads, const quib_runner* runner, int level = 0) {
    return encode_whole(input, threads, runner, level);
}

bytes encode_resumable(const bytes& input, unsigned threads, const quib_runner* runner,
                       const std::function<std::size_t()>& next_in, const std::function<std::size_t()>& next_out,
                       int level = 0) {
    const std::size_t size = quib_encoder_size(threads);
    std::unique_ptr<std::max_align_t[]> memory(new std::max_align_t[size / sizeof(std::max_align_t) + 1]);
    quib_encoder* encoder = nullptr;
    EXPECT_EQ(level == 0 ? quib_encoder_init(memory.get(), size, threads, runner, &encoder)
                         : quib_encoder_init_level(memory.get(), size, level, threads, runner, &encoder),
              quib_ok);
    return ::encode_in_pieces(input, next_in, next_out, [encoder](quib_in_buffer& in, quib_out_buffer& out, bool finish) {
        return quib_encoder_run(encoder, &in, &out, finish);
    });
}

// The encoder pulling its input from a reader that gives at most
// next_read() bytes a call, into room of next_out() bytes at a time.
struct chunk_reader {
    const bytes* input;
    std::size_t at;
    std::function<std::size_t()> next_read;
    unsigned calls_inside;  // a reader is never called twice at once
};

std::size_t read_chunk(void* context, std::uint8_t* dst, std::size_t size) {
    auto& r = *static_cast<chunk_reader*>(context);
    EXPECT_EQ(r.calls_inside++, 0u);
    EXPECT_GE(size, 1u);
    const std::size_t n = std::min({size, r.next_read(), r.input->size() - r.at});
    std::copy_n(r.input->begin() + static_cast<std::ptrdiff_t>(r.at), n, dst);
    r.at += n;
    --r.calls_inside;
    return n;
}

bytes encode_reading(const bytes& input, unsigned threads, const std::function<std::size_t()>& next_read,
                     std::size_t room) {
    const std::size_t size = quib_encoder_size(threads);
    std::unique_ptr<std::max_align_t[]> memory(new std::max_align_t[size / sizeof(std::max_align_t) + 1]);
    quib_encoder* encoder = nullptr;
    EXPECT_EQ(quib_encoder_init(memory.get(), size, threads, nullptr, &encoder), quib_ok);
    chunk_reader reader{&input, 0, next_read, 0};
    bytes stream;
    std::vector<std::uint8_t> piece(room);
    for (;;) {
        quib_out_buffer out{piece.data(), piece.size(), 0};
        const quib_status status = quib_encoder_run_reader(encoder, read_chunk, &reader, &out);
        stream.insert(stream.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(out.pos));
        if (status == quib_done) break;
        EXPECT_EQ(status, quib_need_output);
        if (status != quib_need_output) break;
    }
    EXPECT_EQ(reader.at, input.size()) << "the reader was not read to its end";
    return stream;
}

// The stream as the encoder pushes it out: never in an empty call, never
// at once with another write or with a read. Call fail_at (counting from
// 0) says the write failed.
struct stream_writer {
    unsigned* calls_inside;  // the reader's
    std::size_t fail_at = ~std::size_t{0};
    std::size_t calls = 0;
    bytes stream;
};

int write_chunk(void* context, const std::uint8_t* src, std::size_t size) {
    auto& w = *static_cast<stream_writer*>(context);
    EXPECT_EQ((*w.calls_inside)++, 0u);
    EXPECT_GE(size, 1u);
    const bool ok = w.calls++ != w.fail_at;
    if (ok) w.stream.insert(w.stream.end(), src, src + size);
    --*w.calls_inside;
    return ok;
}

// The encoder reading through read_chunk and writing through write_chunk;
// the writer, once quib_encoder_run_io has returned, and its status.
struct io_result {
    stream_writer writer;
    quib_status status;
    quib_status again;  // a second call's
};

io_result encode_io(const bytes& input, unsigned threads, const std::function<std::size_t()>& next_read,
                    std::size_t fail_at = ~std::size_t{0}) {
    const std::size_t size = quib_encoder_size(threads);
    std::unique_ptr<std::max_align_t[]> memory(new std::max_align_t[size / sizeof(std::max_align_t) + 1]);
    quib_encoder* encoder = nullptr;
    EXPECT_EQ(quib_encoder_init(memory.get(), size, threads, nullptr, &encoder), quib_ok);
    chunk_reader reader{&input, 0, next_read, 0};
    io_result r{{&reader.calls_inside, fail_at, 0, {}}, quib_ok, quib_ok};
    r.status = quib_encoder_run_io(encoder, read_chunk, &reader, write_chunk, &r.writer);
    r.again = quib_encoder_run_io(encoder, read_chunk, &reader, write_chunk, &r.writer);
    return r;
}

// Words with repeats near and far, as text has them.
bytes text(std::mt19937& rng, std::size_t size) {
    static const std::vector<std::string> words = {"the ", "stream ", "of ", "tokens ", "and ", "flag ",
                                                   "words\n", "copy ", "back ", "x", "round ", "thread "};
    bytes b;
    while (b.size() < size) {
        const std::string& w = words[rng() % words.size()];
        b.insert(b.end(), w.begin(), w.end());
        if (rng() % 50 == 0) b.push_back(static_cast<std::uint8_t>(rng()));
    }
    b.resize(size);
    return b;
}

// Bytes that never repeat up to at, then one period of 6 bytes repeated:
// a run of matches 16 units long goes across at.
bytes run_from(std::mt19937& rng, std::size_t size, std::size_t at) {
    bytes b(size);
    for (std::size_t k = 0; k < size; ++k) b[k] = k < at ? static_cast<std::uint8_t>(rng()) : "qwerty"[k % 6];
    return b;
}

struct input_case {
    std::string name;
    bytes data;
};

std::vector<input_case> input_cases() {
    std::mt19937 rng(16);
    const std::size_t round = round_bytes_per_thread;  // one thread's round
    std::vector<input_case> cases = {
        {"empty", {}},
        {"one byte", {0x41}},
        {"two bytes", {0x41, 0x42}},
        {"three bytes", {0x41, 0x42, 0x41}},
        {"under the lookahead", text(rng, 63)},
        {"odd", text(rng, 100001)},
        {"one round", text(rng, round)},
        {"one round less a unit", text(rng, round - 2)},
        {"one round and a unit", text(rng, round + 2)},
        {"one round and a byte", text(rng, round + 1)},
        {"two rounds of two threads and a unit", text(rng, 4 * round + 2)},
        {"a long match across a round's end", run_from(rng, 3 * round, round - 40)},
        {"a long match across two threads' round", run_from(rng, 3 * round, 2 * round - 17)},
        {"periodic", run_from(rng, 2 * round + 7, 0)},
    };
    return cases;
}

// 1, 2, 3 and 8 threads, and one more than the machine has.
std::vector<unsigned> thread_counts() {
    const unsigned beyond = std::min<unsigned>(quib_usable_threads() + 1, QUIB_MAX_THREADS);
    return {1, 2, 3, 8, beyond};
}

// Every job on the calling thread, last first.
quib_runner reverse_runner() {
    return {[](void*, quib_job job, void* job_context, unsigned count) {
                for (unsigned k = count; k-- > 0;) job(job_context, k);
            },
            nullptr};
}

// A pool of the caller's own: a std::thread per job; counts the calls.
quib_runner counting_thread_runner(unsigned* calls) {
    return {[](void* context, quib_job job, void* job_context, unsigned count) {
                ++*static_cast<unsigned*>(context);
                std::vector<std::thread> pool;
                for (unsigned k = 0; k < count; ++k) pool.emplace_back(job, job_context, k);
                for (auto& t : pool) t.join();
            },
            calls};
}

// The levels the identity tests take: every one (0: quib_encode's own
// default); under the sanitizers, which run the threads many times
// slower, one of each kind: the trees, one candidate with its skips, and
// a chain.
std::vector<int> levels_to_check() {
#ifdef QUIB_SANITIZED
    return {0, 1, 8};
#else
    return {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
#endif
}

TEST(encode_parallel, every_thread_count_gives_the_one_thread_stream) {
    for (const auto& c : input_cases()) {
        for (const int level : levels_to_check()) {
            const bytes expected = encode_whole(c.data, 1, nullptr, level);
            for (unsigned threads : thread_counts()) {
                SCOPED_TRACE(::testing::Message() << c.name << ", level " << level << ", " << threads << " threads");
                EXPECT_EQ(encode_parallel(c.data, threads, nullptr, level), expected);
            }
        }
    }
}

// The resumable encoder, cut at random.
TEST(encode_parallel, resumable_in_random_cuts_gives_the_one_thread_stream) {
    std::mt19937 rng(17);
    for (const auto& c : input_cases()) {
        for (const int level : levels_to_check()) {
            const bytes expected = encode_whole(c.data, 1, nullptr, level);
            for (unsigned threads : thread_counts()) {
                SCOPED_TRACE(::testing::Message() << c.name << ", level " << level << ", " << threads << " threads");
                const std::size_t largest_in = threads % 2 == 0 ? 3000 : 3 * round_bytes_per_thread;
                const std::size_t largest_out = threads % 3 == 0 ? 100 : 500000;
                EXPECT_EQ(encode_resumable(c.data, threads, nullptr, [&] { return 1 + rng() % largest_in; },
                                           [&] { return 1 + rng() % largest_out; }, level),
                          expected);
            }
        }
    }
}

TEST(encode_parallel, reader_and_writer_give_the_one_thread_stream) {
    std::mt19937 rng(21);
    for (const auto& c : input_cases()) {
        const bytes expected = encode_whole(c.data);
        for (unsigned threads : {1u, 3u, 8u}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << threads << " threads");
            // Short reads, as a pipe gives, and whole requests, as a file does.
            EXPECT_EQ(encode_reading(c.data, threads, [&] { return 1 + rng() % 70000; }, 1 + rng() % 300000),
                      expected);
            EXPECT_EQ(encode_reading(c.data, threads, [] { return ~std::size_t{0}; }, 1u << 20), expected);
            const io_result pushed = encode_io(c.data, threads, [&] { return 1 + rng() % 70000; });
            EXPECT_EQ(pushed.status, quib_done);
            EXPECT_EQ(pushed.again, quib_done);
            EXPECT_EQ(pushed.writer.stream, expected);
            EXPECT_EQ(encode_io(c.data, threads, [] { return ~std::size_t{0}; }).writer.stream, expected);
        }
    }
}

// A write that fails stops the encoder: no write after it, the same status
// from a later call, and what was written before it the stream's start.
TEST(encode_parallel, a_failed_write_stops_the_encoder) {
    std::mt19937 rng(22);
    const bytes input = text(rng, 6 * 3 * round_bytes_per_thread + 5);
    const bytes expected = encode_whole(input);
    for (unsigned threads : {1u, 3u}) {
        for (std::size_t fail_at : {0, 1, 3}) {
            SCOPED_TRACE(::testing::Message() << threads << " threads, write " << fail_at << " fails");
            const io_result r = encode_io(input, threads, [] { return 1u << 20; }, fail_at);
            EXPECT_EQ(r.status, quib_write_failed);
            EXPECT_EQ(r.again, quib_write_failed);
            EXPECT_EQ(r.writer.calls, fail_at + 1);
            ASSERT_LE(r.writer.stream.size(), expected.size());
            EXPECT_TRUE(std::equal(r.writer.stream.begin(), r.writer.stream.end(), expected.begin()));
        }
    }
}

TEST(encode_parallel, resumable_in_one_byte_pieces) {
    std::mt19937 rng(18);
    for (std::size_t size : {0, 1, 2, 3, 31, 64, 65, 66, 67, 1001}) {
        const bytes input = text(rng, size);
        SCOPED_TRACE(size);
        EXPECT_EQ(encode_resumable(input, 3, nullptr, [] { return 1; }, [] { return 1; }), encode_whole(input));
    }
}

TEST(encode_parallel, large_text_on_every_form) {
    std::mt19937 rng(19);
    const bytes input = text(rng, 8u << 20);
    const bytes expected = encode_whole(input);
    EXPECT_EQ(encode_parallel(input, 8, nullptr), expected);
    EXPECT_EQ(encode_resumable(input, 4, nullptr, [] { return 1u << 20; }, [] { return 1u << 16; }), expected);
}

TEST(encode_parallel, callers_runner_is_used_and_changes_nothing) {
    std::mt19937 rng(20);
    const bytes input = text(rng, 5 * round_bytes_per_thread + 3);
    const bytes expected = encode_whole(input);
    const quib_runner reverse = reverse_runner();
    EXPECT_EQ(encode_parallel(input, 4, &reverse), expected);
    EXPECT_EQ(encode_resumable(input, 3, &reverse, [] { return 70000; }, [] { return 9000; }), expected);
    unsigned calls = 0;
    const quib_runner pool = counting_thread_runner(&calls);
    EXPECT_EQ(encode_parallel(input, 2, &pool), expected);
    EXPECT_GT(calls, 0u) << "the runner was never called";
    calls = 0;
    EXPECT_EQ(encode_resumable(input, 5, &pool, [] { return 1u << 20; }, [] { return 1u << 20; }), expected);
    EXPECT_GT(calls, 0u) << "the runner was never called";
}

// A pool kept for many runs: every job of every run once, and none after
// its run returned, whatever the count beside the pool's threads and
// whether its threads were spinning or asleep when a run came.
TEST(pool, runs_every_job_once_per_run_and_none_after) {
    for (const unsigned threads : {1u, 2u, 5u}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        std::vector<std::max_align_t> memory(quib_pool_size(threads) / sizeof(std::max_align_t) + 1);
        quib_pool* pool = nullptr;
        ASSERT_EQ(quib_pool_init(memory.data(), quib_pool_size(threads), threads, &pool), quib_ok);
        const quib_runner runner = quib_pool_runner(pool);
        struct tally {
            std::atomic<unsigned> calls[64];
            std::atomic<bool> returned{false};
            std::atomic<bool> job_after_return{false};
        };
        for (int run = 0; run < 200; ++run) {
            const unsigned count = run % 9 == 0 ? 0 : 1 + static_cast<unsigned>(run) % 64;
            tally t;
            for (auto& c : t.calls) c = 0;
            runner.run(runner.context,
                       [](void* context, unsigned k) {
                           auto& mine = *static_cast<tally*>(context);
                           if (mine.returned) mine.job_after_return = true;
                           ++mine.calls[k];
                       },
                       &t, count);
            t.returned = true;
            for (unsigned k = 0; k < 64; ++k) {
                ASSERT_EQ(t.calls[k].load(), k < count ? 1u : 0u) << "run " << run << ", job " << k;
            }
            EXPECT_FALSE(t.job_after_return);
            // Now and then a pause long enough for the threads to fall asleep.
            if (run % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        quib_pool_end(pool);
    }
}

TEST(pool, encodes_give_the_one_thread_stream_and_small_memory_is_refused) {
    std::mt19937 rng(23);
    const bytes input = text(rng, 5 * round_bytes_per_thread + 3);
    const bytes expected = encode_whole(input);
    std::vector<std::max_align_t> memory(quib_pool_size(4) / sizeof(std::max_align_t) + 1);
    quib_pool* pool = nullptr;
    EXPECT_EQ(quib_pool_init(memory.data(), quib_pool_size(4) - 1, 4, &pool), quib_memory_too_small);
    EXPECT_EQ(pool, nullptr);
    ASSERT_EQ(quib_pool_init(memory.data(), quib_pool_size(4), 4, &pool), quib_ok);
    const quib_runner runner = quib_pool_runner(pool);
    // The encoder's thread count need not be the pool's.
    for (const unsigned threads : {2u, 4u, 7u}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        EXPECT_EQ(encode_parallel(input, threads, &runner), expected);
        EXPECT_EQ(encode_resumable(input, threads, &runner, [] { return 70000; }, [] { return 9000; }), expected);
    }
    quib_pool_end(pool);
}

// A known input gets no more threads than its size keeps busy at its
// level, never fewer than one and never more than asked.
TEST(encode_parallel, thread_count_for_an_input_follows_its_size_and_level) {
    constexpr std::uint64_t KiB = 1024;
    struct case_ {
        unsigned requested;
        int level;
        std::uint64_t size;
        unsigned expected;
    };
    for (const case_& c : {case_{8, 1, 0, 1}, case_{8, 1, 1024 * KiB - 1, 1}, case_{8, 1, 3 * 1024 * KiB, 3},
                           case_{2, 1, 64 * 1024 * KiB, 2}, case_{8, 2, 1024 * KiB, 2}, case_{8, 8, 1024 * KiB, 2},
                           case_{8, 9, 1024 * KiB, 8}, case_{8, 0, 300 * KiB, 4}, case_{8, 12, 300 * KiB, 4},
                           case_{8, -3, 3 * 1024 * KiB, 3},
                           case_{QUIB_MAX_THREADS + 1, 9, std::uint64_t{1} << 40, unsigned{QUIB_MAX_THREADS}}}) {
        SCOPED_TRACE(::testing::Message() << c.requested << " threads, level " << c.level << ", " << c.size);
        EXPECT_EQ(quib_thread_count_for_input(c.requested, c.level, c.size), c.expected);
    }
    EXPECT_EQ(quib_thread_count_for_input(0, 9, std::uint64_t{1} << 40), quib_usable_threads());
}

// One rule for every count: 0 is every usable core, a count past the most
// is the most; memory or room too small is refused, with nothing written.
TEST(encode_parallel, thread_counts_follow_one_rule_and_small_memory_is_refused) {
    EXPECT_EQ(quib_thread_count(0), quib_usable_threads());
    EXPECT_EQ(quib_thread_count(3), 3u);
    EXPECT_EQ(quib_thread_count(QUIB_MAX_THREADS + 1), unsigned{QUIB_MAX_THREADS});
    EXPECT_EQ(quib_encode_work_size(4, 0), quib_encode_work_size(4, quib_usable_threads()));
    EXPECT_EQ(quib_encoder_size(QUIB_MAX_THREADS + 1), quib_encoder_size(QUIB_MAX_THREADS));

    const std::uint8_t input[4] = {1, 2, 3, 4};
    std::uint8_t stream[8] = {};
    std::uint64_t length = 99;
    const std::size_t two = quib_encode_work_size(4, 2);
    std::vector<std::max_align_t> work(two / sizeof(std::max_align_t) + 1);
    // Memory sized for two threads cannot take three.
    EXPECT_LT(two, quib_encode_work_size(4, 3));
    EXPECT_EQ(quib_encode(input, stream, 4, sizeof stream, 3, nullptr, work.data(), two, &length),
              quib_memory_too_small);
    EXPECT_EQ(quib_encode(input, stream, 4, quib_encode_bound(4) - 1, 2, nullptr, work.data(), two, &length),
              quib_memory_too_small);
    EXPECT_EQ(length, 99u) << "a refused call wrote its length";
    EXPECT_EQ(quib_encode(input, stream, 4, quib_encode_bound(4), 2, nullptr, work.data(), two, &length), quib_ok);
    EXPECT_EQ(length, quib_encode_bound(4));

    const std::size_t size = quib_encoder_size(2);
    std::vector<std::max_align_t> memory(size / sizeof(std::max_align_t) + 1);
    quib_encoder* encoder = nullptr;
    EXPECT_EQ(quib_encoder_init(memory.data(), size, 3, nullptr, &encoder), quib_memory_too_small);
    EXPECT_EQ(quib_encoder_init(memory.data(), size - 1, 2, nullptr, &encoder), quib_memory_too_small);
    EXPECT_EQ(encoder, nullptr);
    EXPECT_EQ(quib_encoder_init(memory.data(), size, 2, nullptr, &encoder), quib_ok);
    EXPECT_NE(encoder, nullptr);
}

// A buffer sized at compile time holds what the encoder writes.
TEST(encode_parallel, compile_time_bound_is_the_bound) {
    static_assert(QUIB_ENCODE_BOUND(100) == 100 + 2 * 4);
    static std::uint8_t stream[QUIB_ENCODE_BOUND(1000)];
    for (std::uint32_t n : {0u, 1u, 2u, 31u, 32u, 33u, 1000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(QUIB_ENCODE_BOUND(n), quib_encode_bound(n)) << n;
    }
    const bytes input(1000, 0x5A);
    const std::size_t work_size = quib_encode_work_size(1000, 1);
    std::vector<std::max_align_t> work(work_size / sizeof(std::max_align_t) + 1);
    std::uint64_t length = 0;
    EXPECT_EQ(quib_encode(input.data(), stream, 1000, sizeof stream, 1, nullptr, work.data(), work_size, &length),
              quib_ok);
    EXPECT_EQ(bytes(stream, stream + length), encode_whole(input));
}

TEST(encode_parallel, usable_threads_is_a_valid_count) {
    EXPECT_GE(quib_usable_threads(), 1u);
    EXPECT_LE(quib_usable_threads(), unsigned{QUIB_MAX_THREADS});
}

}  // namespace
