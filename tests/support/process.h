// SPDX-License-Identifier: MIT
// Runs one of the programs under test as a child process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct run_result {
    int status = -1;  // exit status; -1 if the child did not exit normally
    std::string out;  // everything written to stdout
    std::string err;  // everything written to stderr
};

// Runs the program named by the environment variable program_variable
// (QUIB_PROGRAM, QUIB_PACK_PROGRAM, QUIB_ALLOC_PROBE or QUIB_CONSOLE_PROBE;
// when unset, the one
// this build tests) with args, in the directory cwd, with stdin empty.
// Under an emulator (QUIB_EMULATOR, or wine in a build that tests the
// Windows programs) the program runs through it. A non-zero
// address_space_limit caps the child's virtual memory, in bytes, so that a
// large allocation fails. Under an emulator, a run that fails without a
// word (the emulator's own rare failure to start it) is tried once more.
// A non-zero file_size_limit caps the size of any file the child writes, so
// that a write fails halfway as on a full disk. stdin_file, when given (a
// path relative to cwd), is the child's standard input.
run_result run_program(const char* program_variable, const std::vector<std::string>& args,
                       const std::filesystem::path& cwd, std::uint64_t address_space_limit = 0,
                       std::uint64_t file_size_limit = 0, const std::filesystem::path& stdin_file = {});

// Runs a /bin/sh script in cwd with $QUIB and $QUIB_PACK naming the
// programs under test (through the emulator, when there is one): pipes,
// FIFOs and terminals that a plain run cannot set up. Linux programs only.
run_result run_shell(const std::string& script, const std::filesystem::path& cwd);

// True when the programs under test run through an emulator: wine for the
// Windows build, qemu-user for a cross build.
bool running_under_emulator();

// True when the programs under test are Windows builds (run by wine).
bool programs_are_windows();
