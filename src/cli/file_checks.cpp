/*
 * Asks std::filesystem about paths through its error_code overloads, so a failed query comes back
 * as false or -1 and not as an exception.
 */
#include "file_checks.h"

#include <filesystem>
#include <system_error>

bool same_file(const char* a, const char* b) {
    std::error_code error;
    const bool same = std::filesystem::equivalent(a, b, error);
    return !error && same;
}

std::int64_t regular_file_size(const char* path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error) || error) return -1;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    // The size must fit the signed result.
    if (error || size > static_cast<std::uintmax_t>(INT64_MAX)) return -1;
    return static_cast<std::int64_t>(size);
}
