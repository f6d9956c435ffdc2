// SPDX-License-Identifier: MIT
// Files are done side by side on a pool of threads, each file on one
// thread. Packing pools only the small ones, each with an encoder of its
// own (a file under a few rounds gains little from more), then packs the
// large ones one at a time on every thread; the stream of each is the same
// either way. Decoding and testing pool every file whose size is known (a
// decoder runs on one thread anyway). A FIFO, whose size is not known,
// and every file of a listing (its lines go out in order) are done after
// the pool, one at a time; so is every file that shares a file with an
// earlier one (run_order.h), so that the run ends as the files one at a
// time would.
#include "many_files.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "alloc_zeroed.h"
#include "cli_common.h"
#include "messages.h"
#include "quib/lzss.h"
#include "run_order.h"
#include "system_io.h"

namespace {

// Files from this size up are packed on every thread, one at a time.
constexpr std::int64_t large_file_bytes = 8 * 1024 * 1024;

// What the run knows of its files before it starts: each one's size (-1
// when not known: a FIFO, a file that is not there) and the totals.
struct run_files {
    const input_list* inputs;
    std::int64_t* sizes;
    int* status;
    message_capture* messages;
    run_order order;
    run_tally tally;
};

// The step of the run's mode for file k, its messages kept.
int run_one(const run_context& run, const run_files& files, std::size_t k, listing& total) {
    const pack_options& o = *run.o;
    const char* path = files.inputs->paths[k];
    capture_messages(&files.messages[k]);
    int status = 0;
    const char* output = files.order.outputs[k];
    if (files.order.refused[k] != nullptr) {
        status = fail(files.order.refused[k], output != nullptr ? output : path);
        capture_messages(nullptr);
        return status;
    }
    switch (o.mode) {
        case pack_mode::pack:
            status = pack_one(run, path, output, false);
            break;
        case pack_mode::decompress:
        case pack_mode::test:
            status = unpack_one(run, path, output, false, o.mode == pack_mode::test);
            break;
        case pack_mode::list:
            status = list_one(path, total);
            break;
    }
    capture_messages(nullptr);
    return status;
}

// File k is done: counted, and the line brought up to date.
// A file whose size was not known counts for what was read of it (such a
// file is never in the pool, so line is the one that read it).
void count_done(run_files& files, std::size_t k, progress* line) {
    const std::int64_t size = files.sizes[k];
    std::uint64_t bytes = size >= 0 ? static_cast<std::uint64_t>(size) : 0;
    if (size < 0 && line != nullptr) bytes = line->file_read;
    files.tally.bytes_done.fetch_add(bytes, std::memory_order_relaxed);
    files.tally.files_done.fetch_add(1, std::memory_order_relaxed);
    if (line != nullptr) show_progress(*line, 0);
}

// Tells file k's messages (the line cleared first) and frees them.
void tell_messages(run_files& files, std::size_t k, progress* line) {
    message_capture& m = files.messages[k];
    if (m.text == nullptr) return;
    if (line != nullptr) clear_progress(*line);
    print_error(m.text);
    std::free(m.text);
    m.text = nullptr;
}

// Whether file k goes to the pool.
bool pooled(const run_context& run, const run_files& files, std::size_t k) {
    if (files.order.waits[k]) return false;
    const std::int64_t size = files.sizes[k];
    switch (run.o->mode) {
        case pack_mode::pack:
            return size >= 0 && size < large_file_bytes;
        case pack_mode::decompress:
        case pack_mode::test:
            return size >= 0;
        case pack_mode::list:
            break;
    }
    return false;
}

struct file_pool {
    const run_context* shared;
    run_files* files;
    std::atomic<std::size_t> next{0};
};

void run_pooled_files(void* context, unsigned worker) {
    auto& pool = *static_cast<file_pool*>(context);
    run_files& files = *pool.files;
    // Each thread its own encoder and no line of its own: the first worker
    // keeps the run's line up to date as files finish.
    pack_options quiet = *pool.shared->o;
    quiet.quiet = true;
    run_context mine = *pool.shared;
    mine.o = &quiet;
    mine.run_line = nullptr;
    unpack_memory unpack;
    if (quiet.mode == pack_mode::pack) {
        mine.threads = 1;
        mine.runner = nullptr;  // the run's pool serves one encode at a time
        mine.encoder_size = quib_encoder_size(1);
        mine.encoder_memory = alloc_zeroed(mine.encoder_size);
    } else {
        unpack = take_unpack_memory();
        mine.unpack = &unpack;
    }
    progress* line = worker == 0 ? pool.shared->run_line : nullptr;
    listing unused;
    for (;;) {
        const std::size_t k = pool.next.fetch_add(1);
        if (k >= files.inputs->count) break;
        if (!pooled(mine, files, k)) continue;
        files.status[k] = run_one(mine, files, k, unused);
        count_done(files, k, line);
    }
    if (quiet.mode == pack_mode::pack) {
        std::free(mine.encoder_memory);
    } else {
        release_unpack_memory(unpack);
    }
}

}  // namespace

int run_many(const run_context& shared, input_list& inputs) {
    const std::size_t count = inputs.count;
    run_files files{&inputs, static_cast<std::int64_t*>(alloc_zeroed(count * sizeof(std::int64_t) + 1)),
                    static_cast<int*>(alloc_zeroed(count * sizeof(int) + 1)),
                    static_cast<message_capture*>(alloc_zeroed(count * sizeof(message_capture) + 1)),
                    order_run(*shared.o, inputs), {}};
    files.tally.files = count;
    const pack_options& o = *shared.o;
    std::size_t in_pool = 0;
    for (std::size_t k = 0; k < count; ++k) {
        files.sizes[k] = regular_path_size(inputs.paths[k]);
        if (files.sizes[k] < 0) files.tally.bytes = -1;
        if (files.tally.bytes >= 0) files.tally.bytes += files.sizes[k];
        if (pooled(shared, files, k)) ++in_pool;
    }
    // The line for the run, once its total is known.
    progress line = progress_for(!o.quiet && o.mode != pack_mode::list && stream_is_terminal(stderr), -1, &files.tally);
    run_context run = shared;
    run.run_line = &line;
    // The files done one at a time share one decoding's memory too.
    const bool decoding = o.mode == pack_mode::decompress || o.mode == pack_mode::test;
    const unpack_memory unpack = decoding ? take_unpack_memory() : unpack_memory{};
    if (decoding) run.unpack = &unpack;
    // Decoding takes the pool's size from -T as packing does.
    const unsigned threads = quib_thread_count(o.threads);
    const bool pool = threads > 1 && in_pool > 1;
    if (pool) {
        file_pool work{&run, &files};
        const auto workers = static_cast<unsigned>(in_pool < threads ? in_pool : threads);
        void* memory = alloc_zeroed(quib_jobs_memory_size(workers));
        quib_run_jobs(nullptr, run_pooled_files, &work, workers, memory);
        std::free(memory);
    }
    listing total;
    int failed = 0;
    for (std::size_t k = 0; k < count; ++k) {
        if (!pool || !pooled(run, files, k)) {
            line.file_read = 0;
            files.status[k] = run_one(run, files, k, total);
            count_done(files, k, &line);
        }
        tell_messages(files, k, &line);
        failed |= files.status[k];
        std::free(inputs.paths[k]);
    }
    clear_progress(line);
    if (decoding) release_unpack_memory(unpack);
    if (o.mode == pack_mode::list && total.files > 1) print_listing_total(total);
    release_run_order(files.order, count);
    std::free(files.sizes);
    std::free(files.status);
    std::free(files.messages);
    return failed;
}
