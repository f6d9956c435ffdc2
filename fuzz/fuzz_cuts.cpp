// SPDX-License-Identifier: MIT
// The resumable decoder and encoders, cut at fuzzer-chosen points, against
// the whole-buffer functions: the same bytes, the same stopping point; and
// the decoder's output size, said before each call, against the call.
// Input: 3 bytes that pick dst_len, 8 bytes of piece sizes (each + 1,
// times the repeat count, taken in turn for the input pieces, and
// reversed for the output pieces), a byte that picks the encoder's form
// and threads, a repeat count, then the payload, repeated that many times
// up to 4 KiB, or 16 KiB for one value in eight of the top three bits of
// the form byte: a stream to decode and an input to encode. The repeats
// make outputs long enough to slide both coders' windows. The form byte:
// bits 0-1 the threads (1 to 4), bits 2-4 the form (the threaded encoder
// whole-buffer, in pieces, pulling from a reader, or pushing to a write;
// from 4 up the resumable encoder on one thread in pieces).
//
// The fuzz build's rounds are 4 KiB a thread, so that these inputs cross
// several of the threaded encoder's rounds: its later rounds, the
// switch between its buffers and the walk that overlaps the next round's
// matching; a long input also takes matches from past a finder's whole
// warm-up. Each input runs one form, so that runs stay short. The level
// every form encodes at is the first byte's value modulo 10 (0 the
// default), the byte whose other use is the top of dst_len's pick.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "quib/lzss.h"

namespace {

constexpr std::size_t header_bytes = 13;
constexpr std::size_t max_src_len = 4 * 1024;
constexpr std::size_t max_long_src_len = 16 * 1024;

struct cuts {
    const std::uint8_t* sizes;  // 8 of them
    std::size_t scale;
    unsigned in_turn = 0;
    unsigned out_turn = 0;

    std::size_t next_in() { return (std::size_t{sizes[in_turn++ % 8]} + 1) * scale; }
    std::size_t next_out() { return (std::size_t{sizes[7 - out_turn++ % 8]} * 3 + 1) * scale; }
};

// Drives a resumable coder over src in the cuts' pieces and returns what
// it wrote. step(in, out, all_given) runs it once and says whether it is
// finished.
template <typename Step>
std::vector<std::uint8_t> in_pieces(const std::uint8_t* src, std::uint32_t src_len, cuts& c, Step step) {
    std::vector<std::uint8_t> pieces;
    std::size_t fed = 0;
    quib_in_buffer in{src, 0, 0};
    for (bool finished = false; !finished;) {
        if (in.pos == in.size && fed < src_len) {
            const std::size_t n = std::min<std::size_t>(c.next_in(), src_len - fed);
            in = {src + fed, n, 0};
            fed += n;
        }
        std::vector<std::uint8_t> room(c.next_out());
        quib_out_buffer out{room.data(), room.size(), 0};
        finished = step(in, out, fed == src_len);
        pieces.insert(pieces.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(out.pos));
    }
    return pieces;
}

void check_decoder(const std::uint8_t* src, std::uint32_t src_len, std::uint32_t dst_len, cuts c) {
    std::unique_ptr<std::uint8_t[]> whole(new std::uint8_t[dst_len]());
    const std::uint32_t count = quib_decode(src, whole.get(), src_len, dst_len);

    std::unique_ptr<std::uint8_t[]> memory(new std::uint8_t[quib_decoder_size()]);
    quib_decoder* d = quib_decoder_init(memory.get(), dst_len);
    const auto pieces = in_pieces(src, src_len, c, [d](quib_in_buffer& in, quib_out_buffer& out, bool all_given) {
        // The size said beforehand: the room filled when it is less, and
        // otherwise exactly that much handed out (at most, for a corrupt
        // stream), with nothing left waiting.
        const std::uint32_t size = quib_decoder_output_size(d, &in);
        const quib_status status = quib_decoder_run(d, &in, &out);
        if (status == quib_corrupt) {
            if (out.pos > size) std::abort();
        } else if (out.size < size) {
            if (out.pos != out.size || status != quib_need_output) std::abort();
        } else if (status == quib_need_output || out.pos != size) {
            std::abort();
        }
        return status == quib_done || status == quib_corrupt ||
               (status == quib_need_input && all_given && in.pos == in.size);
    });
    if (pieces.size() != count || (count != 0 && std::memcmp(pieces.data(), whole.get(), count) != 0)) {
        std::abort();
    }
}

// The stream every form must give: quib_encode's on one thread, its
// one-pass parse.
std::vector<std::uint8_t> whole_stream(const std::uint8_t* src, std::uint32_t src_len, int level) {
    const std::size_t work_size = quib_encode_work_size(src_len, 1);
    std::unique_ptr<std::max_align_t[]> work(new std::max_align_t[work_size / sizeof(std::max_align_t) + 1]);
    std::vector<std::uint8_t> whole(quib_encode_bound(src_len));
    std::uint64_t length = 0;
    if (quib_encode_level(src, whole.data(), src_len, whole.size(), level, 1, nullptr, work.get(), work_size,
                          &length) != quib_ok) {
        std::abort();
    }
    whole.resize(length);
    return whole;
}

void check_encoder(const std::uint8_t* src, std::uint32_t src_len, const std::vector<std::uint8_t>& whole, int level,
                   cuts c) {
    const std::size_t size = quib_encoder_size(1);
    std::unique_ptr<std::max_align_t[]> memory(new std::max_align_t[size / sizeof(std::max_align_t) + 1]);
    quib_encoder* e = nullptr;
    if (quib_encoder_init_level(memory.get(), size, level, 1, nullptr, &e) != quib_ok) std::abort();
    const auto pieces = in_pieces(src, src_len, c, [e](quib_in_buffer& in, quib_out_buffer& out, bool all_given) {
        const quib_status status = quib_encoder_run(e, &in, &out, all_given);
        if (status != quib_need_input && status != quib_need_output && status != quib_done) std::abort();
        if (status == quib_need_input && all_given) std::abort();  // asked for input past the end
        return status == quib_done;
    });
    if (pieces != whole) std::abort();
}

// A pool of threads threads for the whole run, as a program keeps one:
// threads started afresh for each of a small input's many rounds would
// take most of the fuzzer's time.
const quib_runner* pool_runner(unsigned threads) {
    static quib_runner runners[5];
    static bool made[5];
    if (!made[threads]) {
        const std::size_t size = quib_pool_size(threads);
        quib_pool* pool = nullptr;
        if (quib_pool_init(new std::max_align_t[size / sizeof(std::max_align_t) + 1], size, threads, &pool) != quib_ok) {
            std::abort();
        }
        runners[threads] = quib_pool_runner(pool);
        made[threads] = true;
    }
    return &runners[threads];
}

// The forms of the encoder on threads, each checked against the one-thread
// stream; an input runs one of them, so that each run stays short.
enum class parallel_form { whole, pieces, pulled, pushed };

void check_parallel_encoder(const std::uint8_t* src, std::uint32_t src_len, const std::vector<std::uint8_t>& whole,
                            int level, unsigned threads, parallel_form form, cuts c) {
    const quib_runner* runner = pool_runner(threads);
    if (form == parallel_form::whole) {
        const std::size_t work_size = quib_encode_work_size(src_len, threads);
        std::unique_ptr<std::max_align_t[]> work(new std::max_align_t[work_size / sizeof(std::max_align_t) + 1]);
        std::vector<std::uint8_t> stream(quib_encode_bound(src_len));
        std::uint64_t length = 0;
        if (quib_encode_level(src, stream.data(), src_len, stream.size(), level, threads, runner, work.get(), work_size,
                              &length) != quib_ok) {
            std::abort();
        }
        stream.resize(length);
        if (stream != whole) std::abort();
        return;
    }

    const std::size_t size = quib_encoder_size(threads);
    std::unique_ptr<std::max_align_t[]> memory(new std::max_align_t[size / sizeof(std::max_align_t) + 1]);
    quib_encoder* e = nullptr;
    if (quib_encoder_init_level(memory.get(), size, level, threads, runner, &e) != quib_ok) std::abort();
    if (form == parallel_form::pieces) {
        const auto pieces = in_pieces(src, src_len, c, [e](quib_in_buffer& in, quib_out_buffer& out, bool all_given) {
            const quib_status status = quib_encoder_run(e, &in, &out, all_given);
            if (status != quib_need_input && status != quib_need_output && status != quib_done) std::abort();
            if (status == quib_need_input && all_given) std::abort();
            return status == quib_done;
        });
        if (pieces != whole) std::abort();
        return;
    }

    // Pulling the input through a reader that gives the cuts' piece sizes.
    struct reader {
        const std::uint8_t* src;
        std::uint32_t left;
        cuts* c;
    } r{src, src_len, &c};
    const quib_read read = [](void* context, std::uint8_t* dst, std::size_t room) -> std::size_t {
        auto& from = *static_cast<reader*>(context);
        const std::size_t n = std::min({room, from.c->next_in(), std::size_t{from.left}});
        if (n != 0) std::memcpy(dst, from.src, n);
        from.src += n;
        from.left -= static_cast<std::uint32_t>(n);
        return n;
    };
    std::vector<std::uint8_t> stream;
    if (form == parallel_form::pulled) {
        for (quib_status status = quib_need_output; status != quib_done;) {
            std::vector<std::uint8_t> room(c.next_out());
            quib_out_buffer out{room.data(), room.size(), 0};
            status = quib_encoder_run_reader(e, read, &r, &out);
            if (status != quib_need_output && status != quib_done) std::abort();
            stream.insert(stream.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(out.pos));
        }
    } else {
        // The same reads, with the stream pushed out through a write.
        const quib_write write = [](void* context, const std::uint8_t* bytes, std::size_t count) -> int {
            if (count == 0) std::abort();
            auto& to = *static_cast<std::vector<std::uint8_t>*>(context);
            to.insert(to.end(), bytes, bytes + count);
            return 1;
        };
        if (quib_encoder_run_io(e, read, &r, write, &stream) != quib_done) std::abort();
    }
    if (stream != whole || r.left != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < header_bytes) return 0;
    const std::size_t payload = size - header_bytes;
    const unsigned threads = 1u + data[11] % 4u;
    const unsigned form = data[11] >> 2 & 7;
    const std::size_t most = data[11] >> 5 == 7 ? max_long_src_len : max_src_len;
    const std::size_t cut_scale = std::size_t{data[12]} + 1;
    std::size_t repeats = cut_scale;
    if (payload > most) return 0;
    if (payload != 0 && payload * repeats > most) repeats = most / payload;
    const auto src_len = static_cast<std::uint32_t>(payload * repeats);
    const std::uint32_t pick = std::uint32_t{data[0]} << 16 | std::uint32_t{data[1]} << 8 | data[2];
    const std::uint32_t dst_len = pick % (16 * src_len + 2);
    // An exact-size copy, so the sanitizer sees any access past its end.
    std::unique_ptr<std::uint8_t[]> src(new std::uint8_t[src_len]);
    for (std::size_t k = 0; k < repeats && payload != 0; ++k) {
        std::memcpy(src.get() + k * payload, data + header_bytes, payload);
    }
    const cuts c{data + 3, std::min(repeats, cut_scale)};
    check_decoder(src.get(), src_len, dst_len, c);
    const int level = data[0] % 10;
    const std::vector<std::uint8_t> whole = whole_stream(src.get(), src_len, level);
    if (form >= 4) {
        check_encoder(src.get(), src_len, whole, level, c);
    } else {
        check_parallel_encoder(src.get(), src_len, whole, level, threads, static_cast<parallel_form>(form), c);
    }
    return 0;
}
