// SPDX-License-Identifier: MIT
// quib end to end: the built program run in a scratch directory, checked
// for its status, its exact messages, silence on stdout, and the files it
// leaves behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <csignal>
#include <thread>

#include "container.h"
#include "program_test.h"

namespace {

namespace fs = std::filesystem;

// flag word 20 00: literal pairs "AB" "CD", then reference 00 23
// (distance 2 units, 4 units long), then the pair "xy".
const bytes sample_stream = {0x20, 0x00, 'A', 'B', 'C', 'D', 0x00, 0x23, 'x', 'y'};
const std::string sample_text = "ABCDABCDABCDxy";

const std::string usage = "Usage: quib compressed.kd [uncompressed.bin]\n";

// A long run, many times quib's buffers: a first group of flag word 7F FF,
// the pair "ab" and 15 references 00 1F (1 unit back, 16 units long), then
// groups of flag word FF FF and 16 such references: "abab..." throughout.
bytes run_stream(std::uint32_t groups) {
    bytes s = {0x7F, 0xFF, 'a', 'b'};
    const auto add = [&s](std::uint8_t high, std::uint8_t low) {
        s.push_back(high);
        s.push_back(low);
    };
    for (int t = 0; t < 15; ++t) add(0x00, 0x1F);
    for (std::uint32_t g = 1; g < groups; ++g) {
        add(0xFF, 0xFF);
        for (int t = 0; t < 16; ++t) add(0x00, 0x1F);
    }
    return s;
}

std::uint32_t run_output_size(std::uint32_t groups) { return 2 + 15 * 32 + (groups - 1) * 16 * 32; }

bytes run_output(std::uint32_t groups) {
    bytes out(run_output_size(groups));
    for (std::size_t k = 0; k < out.size(); ++k) out[k] = k % 2 == 0 ? 'a' : 'b';
    return out;
}
const std::string invalid = "Invalid compressed data!\n";

class quib : public program_test {
protected:
    quib() : program_test("QUIB_PROGRAM") {}
};

TEST_F(quib, shipped_example_decodes_to_its_text) {
    const fs::path examples = fs::path(QUIB_SOURCE_DIR) / "examples";
    expect_success(run({(examples / "sample.kd").string(), "sample.out"}));
    std::ifstream text(examples / "sample.txt", std::ios::binary);
    EXPECT_EQ(read("sample.out"), bytes(std::istreambuf_iterator<char>(text), {}));
}

TEST_F(quib, wrong_argument_count_prints_usage_and_touches_nothing) {
    write("x.kd", container_for(sample_stream, 14));
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"x.kd", "a", "b"}}) {
        expect_failure(run(args), usage);
        EXPECT_EQ(listing(), std::vector<std::string>{"x.kd"});
    }
}

TEST_F(quib, decodes_to_default_and_given_output_names) {
    fs::create_directory(path("data"));
    write("data/x.kd", container_for(sample_stream, 14));
    write("x", container_for(sample_stream, 14));

    expect_success(run({"data/x.kd"}));
    EXPECT_EQ(read("data/x.kd.bin"), ascii(sample_text));

    expect_success(run({"x"}));
    EXPECT_EQ(read("x.bin"), ascii(sample_text));

    expect_success(run({"x", "out.raw"}));
    EXPECT_EQ(read("out.raw"), ascii(sample_text));
    EXPECT_EQ(listing(), (std::vector<std::string>{"data", "out.raw", "x", "x.bin"}));
}

TEST_F(quib, missing_input_creates_no_output) {
    expect_failure(run({"missing.kd"}), "Can't open file: missing.kd\n");
    expect_failure(run({"missing.kd", "out.bin"}), "Can't open file: missing.kd\n");
    EXPECT_TRUE(listing().empty());
}

TEST_F(quib, unopenable_output_reported_before_short_input) {
    write("short.kd", bytes(10, 0));
    expect_failure(run({"short.kd", "no-such-dir/out.bin"}),
                   "Can't open file: no-such-dir/out.bin\n");
    // The derived name is reported as derived.
    fs::create_directory(path("short.kd.bin"));
    expect_failure(run({"short.kd"}), "Can't open file: short.kd.bin\n");
}

// Every failure after the output is opened leaves it there, empty, and
// truncates whatever it held before.
TEST_F(quib, failures_after_opening_leave_an_empty_output) {
    struct failure_case {
        const char* what;
        bytes file;
        std::string message;
    };
    const std::vector<failure_case> cases = {
        {"header cut short", bytes(10, 0), "Can't read file: in.kd\n"},
        {"stream shorter than declared", container({11, 14}, sample_stream),
         "Can't read file: in.kd\n"},
        {"compressed_size 0", container({0, 0}, sample_stream), "Can't read file: in.kd\n"},
        {"compressed_size 0 and a real stream", container({0, 14}, sample_stream),
         "Can't read file: in.kd\n"},
        {"stream runs out early", container_for(sample_stream, 15), invalid},
        // 40 00 "AB" 00 20: a reference 2 units back from position 1 unit.
        {"reference before the output start", container_for({0x40, 0x00, 'A', 'B', 0x00, 0x20}, 4),
         invalid},
        // 10 stream bytes can never make 161.
        {"size beyond any expansion", container_for(sample_stream, 161), invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write("in.kd", c.file);
        write("out.bin", ascii("old contents"));
        expect_failure(run({"in.kd", "out.bin"}), c.message);
        EXPECT_EQ(read("out.bin"), bytes{});
    }
}

TEST_F(quib, trailing_bytes_and_header_padding_are_ignored) {
    bytes padded = container({10, 14, 0xFF}, sample_stream);
    padded.insert(padded.end(), {0xDE, 0xAD, 0xBE, 0xEF});
    write("in.kd", padded);
    expect_success(run({"in.kd", "out.bin"}));
    EXPECT_EQ(read("out.bin"), ascii(sample_text));
}

TEST_F(quib, cut_off_at_declared_size) {
    write("in.kd", container_for(sample_stream, 13));
    expect_success(run({"in.kd", "out.bin"}));
    EXPECT_EQ(read("out.bin"), ascii(sample_text.substr(0, 13)));
}

TEST_F(quib, declared_empty_output_decodes_to_empty_file) {
    write("in.kd", container_for(sample_stream, 0));
    write("out.bin", ascii("old contents"));
    expect_success(run({"in.kd", "out.bin"}));
    EXPECT_EQ(read("out.bin"), bytes{});
}

TEST_F(quib, output_that_is_the_input_is_refused_and_input_kept) {
    const bytes original = container_for(sample_stream, 14);
    write("x.kd", original);
    fs::create_symlink("x.kd", path("symlink.kd"));
    fs::create_hard_link(path("x.kd"), path("hardlink.kd"));
    fs::create_symlink("x.kd", path("x.kd.bin"));  // the derived name
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"x.kd", "x.kd"}, {"x.kd", "./x.kd"}, {"x.kd", "symlink.kd"},
             {"x.kd", "hardlink.kd"}, {"symlink.kd", "x.kd"}, {"x.kd"}}) {
        const std::string output = args.size() == 2 ? args[1] : "x.kd.bin";
        expect_failure(run(args), "Output file is the input file: " + output + "\n");
        EXPECT_EQ(read("x.kd"), original);
    }
}

// Outputs many times larger than quib's buffers, so that part of them has
// been written before the failure shows: the output must still end empty,
// and the message be the one the failure would have with the whole stream
// read first, decoded next and written last.
constexpr std::uint32_t long_run_groups = 8192;  // 4 MiB out, 272 KiB in

TEST_F(quib, long_output_decodes_whole) {
    write("in.kd", container_for(run_stream(long_run_groups), run_output_size(long_run_groups)));
    expect_success(run({"in.kd", "out.bin"}));
    EXPECT_EQ(read("out.bin"), run_output(long_run_groups));
}

TEST_F(quib, long_output_failures_leave_it_empty) {
    const bytes stream = run_stream(long_run_groups);
    const std::uint32_t size = run_output_size(long_run_groups);
    // Found out only at the very end: the stream gives one byte too few.
    write("in.kd", container_for(stream, size + 1));
    expect_failure(run({"in.kd", "out.bin"}), invalid);
    EXPECT_EQ(read("out.bin"), bytes{});
    // The disk fills up a quarter of the way in.
    write("in.kd", container_for(stream, size));
    expect_failure(run({"in.kd", "out.bin"}, 0, size / 4), "Can't write file: out.bin\n");
    EXPECT_EQ(read("out.bin"), bytes{});
    // Both: the invalid stream is what is reported.
    write("in.kd", container_for(stream, size + 1));
    expect_failure(run({"in.kd", "out.bin"}, 0, size / 4), invalid);
    EXPECT_EQ(read("out.bin"), bytes{});
}

// From a pipe the stream's length is not known ahead: a stream shorter
// than declared shows only at its end, and is reported as unreadable even
// when it is invalid too.
TEST_F(quib, long_stream_cut_short_in_a_pipe) {
    if (programs_are_windows()) GTEST_SKIP() << "named pipes are Linux's";
    std::signal(SIGPIPE, SIG_IGN);
    const bytes stream = run_stream(long_run_groups);
    const std::uint32_t size = run_output_size(long_run_groups);
    struct pipe_case {
        const char* what;
        bytes file;
    };
    const std::vector<pipe_case> cases = {
        {"1000 bytes short", container({static_cast<std::uint32_t>(stream.size() + 1000), size}, stream)},
        {"short and invalid", container({static_cast<std::uint32_t>(stream.size() + 1000), size + 1}, stream)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(mkfifo(path("pipe.kd").c_str(), 0600), 0);
        std::thread writer([&] {
            std::ofstream pipe(path("pipe.kd"), std::ios::binary);
            pipe.write(reinterpret_cast<const char*>(c.file.data()), static_cast<std::streamsize>(c.file.size()));
        });
        expect_failure(run({"pipe.kd", "out.bin"}), "Can't read file: pipe.kd\n");
        writer.join();
        EXPECT_EQ(read("out.bin"), bytes{});
        fs::remove(path("pipe.kd"));
    }
}

// An output that is a FIFO: a failure found at the end leaves it at that,
// whether its reader stays to the end or leaves early; before, emptying it
// opened the FIFO again and waited for ever for a reader. A reader that
// leaves early is a write failure, never death by SIGPIPE.
TEST_F(quib, fifo_output_failing_late_never_hangs) {
    if (programs_are_windows()) GTEST_SKIP() << "FIFOs are Linux's";
    const bytes stream = run_stream(long_run_groups);
    const std::uint32_t size = run_output_size(long_run_groups);
    write("bad.kd", container_for(stream, size + 1));  // one byte short, found at the end
    write("good.kd", container_for(stream, size));
    struct fifo_case {
        const char* what;
        const char* reader;
        const char* input;
        const char* status;
        std::string message;
    };
    const std::vector<fifo_case> cases = {
        {"reader stays, invalid stream", "cat out.fifo >got.bin", "bad.kd", "1\n", invalid},
        {"reader leaves, invalid stream", "head -c 10 out.fifo >got.bin", "bad.kd", "1\n", invalid},
        {"reader leaves, valid stream", "head -c 10 out.fifo >got.bin", "good.kd", "1\n",
         "Can't write file: out.fifo\n"},
        {"reader stays, valid stream", "cat out.fifo >got.bin", "good.kd", "0\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path("out.fifo"));
        const run_result r = run_shell(std::string("mkfifo out.fifo && { ") + c.reader + " & } && timeout 60 \"$QUIB\" " +
                                           c.input + " out.fifo 2>err.txt; echo $? >status.txt; "
                                           // A reader still waiting for a writer that never came is let go.
                                           "exec 3<>out.fifo; exec 3>&-; wait",
                                       dir_);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read("status.txt"), ascii(c.status));
        EXPECT_EQ(read("err.txt"), ascii(c.message));
    }
    EXPECT_EQ(read("got.bin"), run_output(long_run_groups));
}

TEST_F(quib, failed_write_is_reported) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    // Small enough to sit in the stream buffer until the flush, and large
    // enough to be written straight through: both paths must report.
    write("small.kd", container_for(sample_stream, 14));
    expect_failure(run({"small.kd", "/dev/full"}), "Can't write file: /dev/full\n");
    // 64 groups of flag word 7F FF, the pair "ab", and 15 references
    // 00 1F (distance 1 unit, 16 units long): 30848 bytes of "abab...".
    bytes big_stream;
    for (int group = 0; group < 64; ++group) {
        big_stream.insert(big_stream.end(), {0x7F, 0xFF, 'a', 'b'});
        for (int t = 0; t < 15; ++t) big_stream.insert(big_stream.end(), {0x00, 0x1F});
    }
    write("big.kd", container_for(big_stream, 64 * (2 + 15 * 32)));
    expect_failure(run({"big.kd", "/dev/full"}), "Can't write file: /dev/full\n");
}

// Bytes that a text-mode stream would change or stop at: LF, CR LF and
// Ctrl-Z (0x1A), in the header padding, the stream and the output.
TEST_F(quib, binary_bytes_pass_unchanged) {
    // flag word 00 40: tokens 0-8 literal pairs, token 9 a reference 00 21
    // (distance 2 units, 2 units long).
    const bytes stream = {0x00, 0x40, 0x0D, 0x0A, 0x1A, 0x0A, 0x0A, 0x0D, 0x1A, 0x1A, 0x0D, 0x0D,
                          0x0A, 0x0A, 0x00, 0x1A, 0xFF, 0x0A, 0x0D, 0x0A, 0x00, 0x21};
    const bytes expected = {0x0D, 0x0A, 0x1A, 0x0A, 0x0A, 0x0D, 0x1A, 0x1A, 0x0D, 0x0D,
                            0x0A, 0x0A, 0x00, 0x1A, 0xFF, 0x0A, 0x0D, 0x0A, 0xFF, 0x0A, 0x0D, 0x0A};
    write("in.kd", container({static_cast<std::uint32_t>(stream.size()), 22, 0x1A}, stream));
    expect_success(run({"in.kd", "out.bin"}));
    EXPECT_EQ(read("out.bin"), expected);
}

// An input past 4 GiB, sparse so that it costs no disk: a size taken
// through a 32-bit type would be wrong and the stream "too short".
TEST_F(quib, input_larger_than_four_gib_is_sized_right) {
    // 14 zero bytes of stream: flag word 00 00 and literal zeros.
    write("big.kd", container({14, 12}, {}));
    std::error_code error;
    fs::resize_file(path("big.kd"), (std::uint64_t{1} << 32) + 60, error);
    if (error) GTEST_SKIP() << "no sparse files here: " << error.message();
    expect_success(run({"big.kd", "out.bin"}));
    EXPECT_EQ(read("out.bin"), bytes(12, 0));
}

// Windows paths as typed: backslashes in every message and in the
// derived output name. (On Linux a backslash is just a name character.)
TEST_F(quib, windows_paths_are_shown_as_typed) {
    if (!programs_are_windows()) GTEST_SKIP() << "Windows paths need the Windows build";
    fs::create_directory(path("sub"));
    write("sub/x.kd", container_for(sample_stream, 14));
    expect_failure(run({"sub\\missing.kd"}), "Can't open file: sub\\missing.kd\n");
    expect_failure(run({"sub\\x.kd", "sub\\x.kd"}), "Output file is the input file: sub\\x.kd\n");
    expect_failure(run({"sub\\x.kd", ".\\sub\\X.KD"}),
                   "Output file is the input file: .\\sub\\X.KD\n");
    expect_success(run({"sub\\x.kd"}));
    EXPECT_EQ(read("sub/x.kd.bin"), ascii(sample_text));
}

class alloc_zeroed_probe : public program_test {
protected:
    alloc_zeroed_probe() : program_test("QUIB_ALLOC_PROBE") {}
};

TEST_F(alloc_zeroed_probe, zero_bytes_succeed) { expect_success(run({"0"})); }

TEST_F(alloc_zeroed_probe, failure_names_the_size_in_upper_case_hex) {
    // More than any heap can give, on Linux and Windows alike, in the
    // programs' word size (the tests are built for the same CPU).
    const std::vector<std::string> sizes = sizeof(std::size_t) == 8
                                               ? std::vector<std::string>{"FFFFFFFFFFFFAB00", "7FFFFFFFFFFFFFFF"}
                                               : std::vector<std::string>{"FFFFAB00", "FFFFFFF0"};
    for (const std::string& size : sizes) expect_failure(run({size}), "Allocation of 0x" + size + " bytes failed\n");
}

#ifndef QUIB_SANITIZED
// The address-space cap makes the allocations the header asks for fail for
// real, where an overcommitting heap would otherwise hand them out.
constexpr std::uint64_t tight_memory = 256u << 20;

TEST_F(quib, lying_compressed_size_takes_no_memory) {
    if (running_under_emulator()) GTEST_SKIP() << "an address-space cap breaks the emulator";
    // 52-byte header declaring 0xFFFFFFF0 stream bytes, then 8 of them.
    write("in.kd", container({0xFFFFFFF0, 16}, bytes(8, 0)));
    expect_failure(run({"in.kd", "out.bin"}, tight_memory), "Can't read file: in.kd\n");
    EXPECT_EQ(read("out.bin"), bytes{});
}

// 1 GiB of output through a 256 MiB address space: the stream goes through
// in pieces, where holding the whole output would need four times the cap.
TEST_F(quib, gigabyte_output_decodes_in_constant_memory) {
    if (running_under_emulator()) GTEST_SKIP() << "an address-space cap breaks the emulator";
    const std::uint32_t groups = 1u << 21;
    write("in.kd", container_for(run_stream(groups), run_output_size(groups)));
    expect_success(run({"in.kd", "/dev/null"}, tight_memory));
}
#endif

}  // namespace
