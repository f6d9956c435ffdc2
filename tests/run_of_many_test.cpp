// SPDX-License-Identifier: MIT
// quib-pack over many files: the run loses no file, whatever the inputs'
// names, links and order, and on however many threads; what it leaves on
// standard output, in a walked tree and on the disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "container.h"
#include "encode_pieces.h"
#include "program_test.h"

namespace {

namespace fs = std::filesystem;

class run_of_many : public program_test {
protected:
    run_of_many() : program_test("QUIB_PACK_PROGRAM") {}
};

class run_of_many_shell : public run_of_many {
protected:
    void SetUp() override {
        if (programs_are_windows()) GTEST_SKIP() << "a POSIX shell, links and system calls";
        run_of_many::SetUp();
    }
};

bytes packed(const bytes& content) {
    return container_for(encode_whole(content), static_cast<std::uint32_t>(content.size()));
}

// Text with repeats, so that a large one takes a while to pack and the
// jobs of a run overlap.
bytes content_of(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    bytes b(size);
    for (auto& c : b) c = static_cast<std::uint8_t>('a' + rng() % 4);
    return b;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& w : words) text += w + " ";
    return text;
}

// An input of the run that is another input's output (by name), in both
// orders, with and without --rm, packing and decoding, on one thread and
// on eight, tiny and large: every file's data is somewhere at the end,
// and the run ends as it does one file at a time. Each case is run
// several times, since the loss this prevents was a race of the pool.
TEST_F(run_of_many, an_input_that_is_another_inputs_output_is_never_lost) {
    struct run_case {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> inputs;
        bool decode;
    };
    const std::vector<run_case> cases = {
        {"pack over a stale container", {"-f"}, {"a", "a.kd"}, false},
        {"pack over a stale container, --rm", {"-f", "--rm"}, {"a", "a.kd"}, false},
        {"stale container first, --rm", {"-f", "--rm"}, {"a.kd", "a"}, false},
        {"decode over an older container, --rm", {"-f", "--rm"}, {"x.kd", "x.kd.bin"}, true},
    };
#ifdef QUIB_SANITIZED
    // The sanitizers' programs pack a tenth as fast: a smaller large file
    // still keeps two jobs of the pool side by side.
    constexpr std::size_t large = std::size_t{256} << 10;
#else
    constexpr std::size_t large = std::size_t{1} << 20;
#endif
    for (const std::size_t size : {std::size_t{9}, large}) {
        const bytes fresh = content_of(size, 1);
        const bytes stale = content_of(size / 2 + 1, 2);
        for (const auto& c : cases) {
            for (const char* threads : {"1", "8"}) {
                for (int attempt = 0; attempt < 3; ++attempt) {
                    SCOPED_TRACE(std::string(c.name) + ", -T " + threads + ", size " + std::to_string(size));
                    for (const auto& name : listing()) fs::remove(path(name));
                    // The input whose output is another input of the run, and
                    // that other input: a container of older data.
                    const std::string first = c.decode ? "x.kd" : "a";
                    const std::string other = c.decode ? "x.kd.bin" : "a.kd";
                    write(first, c.decode ? packed(fresh) : fresh);
                    write(other, packed(stale));
                    std::vector<std::string> args = {"-q", "-m", "-T", threads};
                    if (c.decode) args.push_back("-d");
                    args.insert(args.end(), c.options.begin(), c.options.end());
                    args.insert(args.end(), c.inputs.begin(), c.inputs.end());
                    const run_result r = run(args);
                    expect_failure(r, "Output file is the input file: " + other + "\n");
                    const bool removed = c.options.back() == "--rm";
                    // The refused file is kept as it was; the other is done,
                    // its output holding what it held.
                    EXPECT_EQ(read(first), c.decode ? packed(fresh) : fresh);
                    EXPECT_EQ(read(other + (c.decode ? ".bin" : ".kd")),
                              c.decode ? stale : packed(packed(stale)));
                    EXPECT_EQ(read(other).has_value(), !removed);
                }
            }
        }
    }
}

// A file that shares its input or its output with an earlier file of the
// run is done after it, as one file at a time would: an output the run
// makes is packed in turn, and one file given twice is packed once.
TEST_F(run_of_many, files_sharing_a_file_are_done_in_their_order) {
    const bytes content = content_of(100000, 3);
    for (const char* threads : {"1", "8"}) {
        for (int attempt = 0; attempt < 4; ++attempt) {
            SCOPED_TRACE(std::string("-T ") + threads);
            for (const auto& name : listing()) fs::remove(path(name));
            write("a", content);
            write("b", content);
            write("c", content);
            // a.kd is not there yet: a makes it, then it is packed itself.
            expect_success(run({"-q", "-m", "-T", threads, "a", "a.kd", "b"}));
            EXPECT_EQ(read("a.kd.kd"), packed(packed(content)));
            EXPECT_EQ(read("b.kd"), packed(content));
            // The same file twice, by two names: the second finds it gone.
            const run_result twice = run({"-q", "-m", "--rm", "-T", threads, "c", "./c"});
            expect_failure(twice, "Can't open file: ./c\n");
            EXPECT_EQ(listing(), (std::vector<std::string>{"a", "a.kd", "a.kd.kd", "b", "b.kd", "c.kd"}));
        }
    }
}

// No output is ever one of the inputs, by any route: an output that is a
// symbolic or a hard link to another input of the run is refused, and that
// input is packed whole, on one thread or many.
TEST_F(run_of_many_shell, an_output_linked_to_another_input_leaves_that_input_whole) {
    for (const bool hard : {false, true}) {
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(std::string(hard ? "hard" : "symbolic") + " link, -T " + threads);
            for (const auto& name : listing()) fs::remove(path(name));
            write("a", ascii("A\n"));
            write("b", ascii("precious\n"));
            if (hard) {
                fs::create_hard_link(path("b"), path("a.kd"));
            } else {
                fs::create_symlink("b", path("a.kd"));
            }
            expect_failure(run({"-q", "-m", "-f", "-T", threads, "a", "b"}), "Output file is the input file: a.kd\n");
            EXPECT_EQ(read("b"), ascii("precious\n"));
            EXPECT_EQ(read("b.kd"), packed(ascii("precious\n")));
        }
    }
    // Decoding: x.kd's output leads to y.kd, the next input.
    for (const auto& name : listing()) fs::remove(path(name));
    write("x.kd", packed(ascii("x")));
    write("y.kd", packed(ascii("y")));
    fs::create_symlink("y.kd", path("x.kd.bin"));
    expect_failure(run({"-d", "-m", "-f", "x.kd", "y.kd"}), "Output file is the input file: x.kd.bin\n");
    EXPECT_EQ(read("y.kd"), packed(ascii("y")));
    EXPECT_EQ(read("y.kd.bin"), ascii("y"));
}

// After a container on standard output the descriptor stands at its end,
// where the header was patched in: what the shell writes next follows it.
TEST_F(run_of_many_shell, what_follows_standard_output_does_not_overwrite_the_container) {
    const bytes a = content_of(200000, 4);
    const bytes b = content_of(1000, 5);
    write("a", a);
    write("b", b);
    ASSERT_EQ(run_shell("{ \"$QUIB_PACK\" -q -c a; printf SUFFIX; } >one && "
                        "{ \"$QUIB_PACK\" -q -c a; \"$QUIB_PACK\" -q b -; } >both",
                        dir_).status, 0);
    bytes one = packed(a);
    const bytes suffix = ascii("SUFFIX");
    one.insert(one.end(), suffix.begin(), suffix.end());
    EXPECT_EQ(read("one"), one);
    bytes both = packed(a);
    const bytes second = packed(b);
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(read("both"), both);
}

// Writes text to name in the working directory, by a relative name.
void write_here(const char* name, const std::string& text) {
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

// A tree deeper than the system's longest path: every file the walk
// cannot reach is named and the run fails; what it can reach is packed.
TEST_F(run_of_many_shell, a_tree_past_the_longest_path_names_what_it_cannot_reach) {
    const std::string level(200, 'd');
    // The shell cannot go that deep by name: each level is made from the one
    // above, with the working directory following.
    const fs::path here = fs::current_path();
    fs::current_path(dir_);
    fs::create_directory("tree");
    fs::current_path("tree");
    write_here("top.txt", "top\n");
    for (int k = 0; k < 30; ++k) {
        ASSERT_EQ(::mkdir(level.c_str(), 0755), 0);
        ASSERT_EQ(::chdir(level.c_str()), 0);
    }
    write_here("deep.txt", "deep\n");
    fs::current_path(here);
    const run_result r = run({"-q", "-r", "tree"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Can't open file: tree/" + level + "/", 0), 0u) << r.err.substr(0, 100);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_EQ(read("tree/top.txt.kd"), packed(ascii("top\n")));
    // std::filesystem cannot remove a tree this deep; rm walks it relative
    // to each directory.
    EXPECT_EQ(run_shell("rm -rf tree", dir_).status, 0);
}

// What a killed run leaves (x.kd.unfinished-PID-N) is no input of a walk:
// skipped with a note unless -q. A name that only looks like one is packed.
TEST_F(run_of_many, a_walk_skips_the_temporary_files_a_killed_run_left) {
    fs::create_directories(path("tree"));
    write("tree/x", ascii("x"));
    write("tree/x.kd.unfinished-4242-0", ascii("half a container"));
    write("tree/notes.unfinished-draft", ascii("a draft"));
    const run_result r = run({"-r", "tree"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Skipped, an unfinished output: tree/x.kd.unfinished-4242-0\n");
    EXPECT_TRUE(read("tree/x.kd").has_value());
    EXPECT_TRUE(read("tree/notes.unfinished-draft.kd").has_value());
    EXPECT_FALSE(read("tree/x.kd.unfinished-4242-0.kd").has_value());
    expect_success(run({"-q", "-r", "-f", "tree"}));
}

// The system calls of a run, as strace names them, one a line: those on
// the run's files (named relative to it), not a sanitizer's own.
std::vector<std::string> traced_calls(const std::string& trace) {
    std::vector<std::string> calls;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("resumed") != std::string::npos || line.find("+++") != std::string::npos) continue;
        if (line.find("(\"/") != std::string::npos) continue;
        calls.push_back(line.substr(0, line.find('(')));
    }
    return calls;
}

// With --rm the new file is on the disk, and so is its name, before the
// input (the only other copy) goes: a power cut at any moment leaves one
// of them whole. --sync does the same for every output; without either
// nothing waits for the disk.
TEST_F(run_of_many_shell, rm_makes_the_output_durable_before_removing_the_input) {
    if (running_under_emulator() || run_shell("command -v strace", dir_).status != 0) {
        GTEST_SKIP() << "needs strace on the native programs";
    }
    struct traced {
        const char* options;
        const char* setup;  // the files the run starts with
        std::vector<std::string> calls;
    };
    const std::vector<traced> cases = {
        {"--rm in", "cp src in", {"fsync", "link", "unlink", "fsync", "unlink"}},
        {"-d --rm in.kd", "cp src.kd in.kd", {"fsync", "link", "unlink", "fsync", "unlink"}},
        {"-f --sync in", "cp src in && cp src.kd in.kd", {"fsync", "rename", "fsync"}},
        {"-m --sync in", "cp src in", {"fsync", "link", "unlink", "fsync"}},
        {"-f in", "cp src in && cp src.kd in.kd", {"rename"}},
    };
    write("src", content_of(100000, 6));
    write("src.kd", packed(content_of(1000, 7)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const run_result r = run_shell(std::string("rm -f in in.kd in.kd.bin && ") + c.setup +
                                           " && strace -f -qq -o trace -e trace=fsync,fdatasync,rename,renameat,"
                                           "renameat2,link,linkat,unlink,unlinkat \"$QUIB_PACK\" -q " +
                                           c.options + " && sed 's/^[0-9]* *//' trace",
                                       dir_);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(joined(traced_calls(r.out)), joined(c.calls)) << r.out;
    }
}

}  // namespace
