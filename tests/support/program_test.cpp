// SPDX-License-Identifier: MIT
#include "program_test.h"

namespace {

// A sanitized build notes each allocation it refuses on stderr, a line of
// its own before the program's message; only that line is dropped.
std::string without_sanitizer_notes(const std::string& err) {
    const std::string note = "WARNING: AddressSanitizer failed to allocate";
    std::string kept;
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        end = end == std::string::npos ? err.size() : end + 1;
        const std::string line = err.substr(start, end - start);
        if (!(line.rfind("==", 0) == 0 && line.find(note) != std::string::npos)) kept += line;
        start = end;
    }
    return kept;
}

// Windows' text streams end lines with CR LF.
std::string without_cr_before_lf(const std::string& text) {
    std::string kept;
    for (std::size_t k = 0; k < text.size(); ++k) {
        const bool cr_before_lf = text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n';
        if (!cr_before_lf) kept += text[k];
    }
    return kept;
}

}  // namespace

run_result program_test::run(const std::vector<std::string>& args, std::uint64_t address_space_limit,
                             std::uint64_t file_size_limit, const std::filesystem::path& stdin_file) {
    run_result r = run_program(program_variable_, args, dir_, address_space_limit, file_size_limit, stdin_file);
    r.err = without_sanitizer_notes(r.err);
    if (programs_are_windows()) {
        r.err = without_cr_before_lf(r.err);
        r.out = without_cr_before_lf(r.out);
    }
    return r;
}

void program_test::expect_failure(const run_result& r, const std::string& message) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(r.out, "");
}

void program_test::expect_success(const run_result& r) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
}
