// SPDX-License-Identifier: MIT
#include "progress.h"

#include <cinttypes>
#include <cstdio>

namespace {

constexpr std::uint64_t progress_after = 1000000;  // microseconds
constexpr std::uint64_t progress_every = 250000;
// Each drawing is padded to this many columns, so a shorter line covers the end of a longer one
// before it.
constexpr int progress_width = 72;
constexpr double mib = 1024.0 * 1024.0;

}  // namespace

// With a tally, size and start come from the run, so speed and time left span all its files; p
// keeps the pointer, so the tally must outlive it.
progress progress_for(bool enabled, std::int64_t file_size, const run_tally* tally) {
    progress p{enabled, tally != nullptr ? tally->bytes : file_size};
    if (tally != nullptr) {
        p.start = tally->start;
        p.run = tally;
    }
    return p;
}

void show_progress(progress& p, std::uint64_t read) {
    // Stored before the early returns, so the count is right even when no line is drawn.
    p.file_read = read;
    if (!p.enabled) return;
    const std::uint64_t now = clock_microseconds();
    // Passing this test also means at least one second has elapsed, so the division below never
    // meets zero.
    if (now - p.start < progress_after || (p.shown && now - p.shown_at < progress_every)) return;
    char line[160];
    int length = 0;
    if (p.run != nullptr) {
        // bytes_done holds finished files only, so the current file's bytes are added on top.
        read += p.run->bytes_done.load(std::memory_order_relaxed);
        length = std::snprintf(line, sizeof line, "%" PRIu64 "/%" PRIu64 " files, ",
                               p.run->files_done.load(std::memory_order_relaxed), p.run->files);
    }
    const double seconds = static_cast<double>(now - p.start) / 1e6;
    const double speed = static_cast<double>(read) / seconds;
    length += std::snprintf(line + length, sizeof line - std::size_t(length), "%.1f MiB read",
                            static_cast<double>(read) / mib);
    if (p.total > 0) {
        length += std::snprintf(line + length, sizeof line - std::size_t(length), ", %d%%",
                                static_cast<int>(static_cast<double>(read) * 100.0 / static_cast<double>(p.total)));
    }
    length += std::snprintf(line + length, sizeof line - std::size_t(length), ", %.1f MiB/s", speed / mib);
    // The last test keeps the unsigned subtraction from wrapping when more was read than the
    // total. With 10000 MiB in all and 500 read in 5 s, 9500 remain at 100 MiB/s: 95 s, shown as
    // 1:35.
    if (p.total > 0 && speed > 0 && static_cast<std::uint64_t>(p.total) >= read) {
        const auto left = static_cast<long>(static_cast<double>(static_cast<std::uint64_t>(p.total) - read) / speed);
        std::snprintf(line + length, sizeof line - std::size_t(length), ", %ld:%02ld left", left / 60, left % 60);
    }
    std::fprintf(stderr, "\r%-*s", progress_width, line);
    std::fflush(stderr);
    p.shown = true;
    p.shown_at = now;
}

void clear_progress(progress& p) {
    if (!p.shown) return;
    std::fprintf(stderr, "\r%*s\r", progress_width, "");
    std::fflush(stderr);
    // The next show_progress may then redraw at once, without waiting out progress_every.
    p.shown = false;
}
