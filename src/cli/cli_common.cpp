// SPDX-License-Identifier: MIT
#include "cli_common.h"

#include <cstring>

#include <cstdlib>

#include "alloc_zeroed.h"
#include "messages.h"
#include "name_rules.h"
#include "system_io.h"

namespace {

thread_local message_capture* captured = nullptr;

// One message line: printed, or kept in this thread's capture.
void tell(const char* line) {
    if (captured == nullptr) {
        print_error(line);
        return;
    }
    const std::size_t length = std::strlen(line);
    auto* longer = static_cast<char*>(alloc_zeroed(captured->length + length + 1));
    if (captured->length != 0) std::memcpy(longer, captured->text, captured->length);
    std::memcpy(longer + captured->length, line, length);
    std::free(captured->text);
    captured->text = longer;
    captured->length += length;
}

}  // namespace

void capture_messages(message_capture* capture) { captured = capture; }

int fail(const char* words, const char* path) {
    const char* separator = path == nullptr ? "" : message::path_separator;
    const char* parts[] = {words, separator, path == nullptr ? "" : path, "\n"};
    std::size_t length = 0;
    for (const char* part : parts) length += std::strlen(part);
    // The allocation's last byte is already the terminating zero.
    auto* line = static_cast<char*>(alloc_zeroed(length + 1));
    std::size_t at = 0;
    for (const char* part : parts) {
        std::memcpy(line + at, part, std::strlen(part));
        at += std::strlen(part);
    }
    tell(line);
    std::free(line);
    return 1;
}

char* path_with_suffix(const char* path, const char* suffix) {
    char* joined = static_cast<char*>(alloc_zeroed(std::strlen(path) + std::strlen(suffix) + 1));
    append_suffix(joined, path, suffix);
    return joined;
}

bool write_and_close(std::FILE* file, const std::uint8_t* data, std::size_t size) {
    bool ok = size == 0 || std::fwrite(data, size, 1, file) == 1;
    ok = std::fflush(file) == 0 && ok;
    if (!ok) {
        discard_output(file);
        return false;
    }
    // What is flushed has reached the system; a close that fails after it
    // (a network disk) is reported, and the file left as it is.
    return std::fclose(file) == 0;
}
