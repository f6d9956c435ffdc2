// SPDX-License-Identifier: MIT
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>
#include <stdexcept>

namespace {

// The program's path from the environment, else the one this build tests.
std::string program_path(const char* variable) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
    if (std::string(variable) == "QUIB_PROGRAM") return QUIB_PROGRAM_DEFAULT;
    if (std::string(variable) == "QUIB_PACK_PROGRAM") return QUIB_PACK_PROGRAM_DEFAULT;
    if (std::string(variable) == "QUIB_ALLOC_PROBE") return QUIB_ALLOC_PROBE_DEFAULT;
    if (std::string(variable) == "QUIB_CONSOLE_PROBE") return QUIB_CONSOLE_PROBE_DEFAULT;
    throw std::runtime_error(std::string("unknown program variable: ") + variable);
}

std::string emulator() {
    const char* value = std::getenv("QUIB_EMULATOR");
    if (value != nullptr) return value;
#ifdef QUIB_EMULATOR_DEFAULT
    return QUIB_EMULATOR_DEFAULT;
#else
    return "";
#endif
}

// Reads both pipes to their ends without letting either one fill up.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open_count = 2;
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) throw std::runtime_error("poll failed");
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            char buffer[4096];
            const ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[k]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[k].fd);
                fds[k].fd = -1;
                --open_count;
            }
        }
    }
}

}  // namespace

bool running_under_emulator() { return !emulator().empty(); }

bool programs_are_windows() { return emulator().find("wine") != std::string::npos; }

namespace {

run_result run_once(std::vector<std::string> argv_strings, const std::filesystem::path& cwd,
                    std::uint64_t address_space_limit, std::uint64_t file_size_limit,
                    const std::filesystem::path& stdin_file) {
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    int out_pipe[2];
    int err_pipe[2];
    if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // stdin_file is relative to cwd, as the program's arguments are.
        const std::filesystem::path in = stdin_file.empty() ? std::filesystem::path("/dev/null") : cwd / stdin_file;
        const int in_fd = open(in.c_str(), O_RDONLY);
        if (in_fd < 0) _exit(127);
        dup2(in_fd, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        close(out_pipe[0]);
        close(err_pipe[0]);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        // The programs keep their buffers until they exit, by design, so a
        // sanitized build's leak report would only be noise on stderr.
        // A sanitized allocator must return null for a huge request, as
        // the C library does, rather than stop the program its own way.
        setenv("ASAN_OPTIONS", "detect_leaks=0:allocator_may_return_null=1", 1);
#ifdef QUIB_WINE_PREFIX
        setenv("WINEPREFIX", QUIB_WINE_PREFIX, 1);
#endif
        setenv("WINEDEBUG", "-all", 1);
        if (address_space_limit != 0) {
            const rlimit limit{address_space_limit, address_space_limit};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
        }
        if (file_size_limit != 0) {
            // A write past the cap then fails with EFBIG instead of
            // killing the program.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{file_size_limit, file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out_pipe[1]);
    close(err_pipe[1]);
    run_result result;
    drain(out_pipe[0], err_pipe[0], result.out, result.err);
    int wait_status = 0;
    if (waitpid(pid, &wait_status, 0) != pid) throw std::runtime_error("waitpid failed");
    if (WIFEXITED(wait_status)) result.status = WEXITSTATUS(wait_status);
    return result;
}

}  // namespace

run_result run_program(const char* program_variable, const std::vector<std::string>& args,
                       const std::filesystem::path& cwd, std::uint64_t address_space_limit,
                       std::uint64_t file_size_limit, const std::filesystem::path& stdin_file) {
    std::vector<std::string> argv;
    if (running_under_emulator()) argv.push_back(emulator());
    argv.push_back(program_path(program_variable));
    argv.insert(argv.end(), args.begin(), args.end());
    run_result result = run_once(argv, cwd, address_space_limit, file_size_limit, stdin_file);
    // The emulator now and then fails to start a program at all: status 1
    // and not a word. The programs print a line with every failure of
    // their own, so that, and only that, is worth one more try.
    if (running_under_emulator() && result.status == 1 && result.out.empty() && result.err.empty()) {
        result = run_once(argv, cwd, address_space_limit, file_size_limit, stdin_file);
    }
    return result;
}

namespace {

// The scripts shell_command wrote, removed when the test program ends,
// so that no run leaves them behind in the temporary directory.
struct written_scripts {
    std::vector<std::filesystem::path> paths;
    ~written_scripts() {
        std::error_code ignored;
        for (const auto& path : paths) std::filesystem::remove(path, ignored);
    }
};

// A command that runs the program: its path, or, under an emulator, a
// script of one line that runs it there (a shell word either way).
std::string shell_command(const char* program_variable) {
    const std::string program = program_path(program_variable);
    if (!running_under_emulator()) return program;
    static written_scripts written;
    const std::filesystem::path script = std::filesystem::temp_directory_path() /
                                         ("quib-run-" + std::to_string(getpid()) + "-" + program_variable);
    if (std::find(written.paths.begin(), written.paths.end(), script) == written.paths.end()) {
        written.paths.push_back(script);
    }
    {
        std::ofstream out(script);
        out << "#!/bin/sh\nexec '" << emulator() << "' '" << program << "' \"$@\"\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script.string();
}

}  // namespace

run_result run_shell(const std::string& script, const std::filesystem::path& cwd) {
    setenv("QUIB", shell_command("QUIB_PROGRAM").c_str(), 1);
    setenv("QUIB_PACK", shell_command("QUIB_PACK_PROGRAM").c_str(), 1);
    return run_once({"/bin/sh", "-c", script}, cwd, 0, 0, {});
}
