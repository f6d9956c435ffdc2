// SPDX-License-Identifier: MIT
// A scratch-directory test that runs one of the programs and checks the
// shape every run must have: status, exact stderr, silent stdout.
#pragma once

#include <string>
#include <vector>

#include "process.h"
#include "scratch.h"

class program_test : public scratch_test {
protected:
    // program_variable names the environment variable holding the
    // program's path (QUIB_PROGRAM, QUIB_PACK_PROGRAM).
    explicit program_test(const char* program_variable) : program_variable_(program_variable) {}

    // Runs the program in the scratch directory. Under an emulator, the CR
    // LF line ends of stdout and stderr (text streams on Windows) come back
    // as LF.
    run_result run(const std::vector<std::string>& args, std::uint64_t address_space_limit = 0,
                   std::uint64_t file_size_limit = 0, const std::filesystem::path& stdin_file = {});

    // Status 1, exactly this message, nothing on stdout.
    static void expect_failure(const run_result& r, const std::string& message);
    // Status 0 and nothing printed at all.
    static void expect_success(const run_result& r);

private:
    const char* program_variable_;
};
