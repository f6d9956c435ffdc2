// SPDX-License-Identifier: MIT
// quib-pack end to end, and round trips through both programs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

#include "container.h"
#include "quib/lzss.h"
#include "program_test.h"
#include "encode_pieces.h"

namespace {

namespace fs = std::filesystem;

const std::string usage =
    "Usage: quib-pack [-d|-t|-l] [-1..-9] [-m] [-r] [-f] [-c] [-k] [--rm] [--sync] [-q] [-T N] [--header-from ORIGINAL.kd] "
    "[--output-dir-flat DIR | --output-dir-mirror DIR] [--filelist FILE] [--] INPUT [OUTPUT | INPUT...]\n";

class quib_pack : public program_test {
protected:
    quib_pack() : program_test("QUIB_PACK_PROGRAM") {}

    run_result unpack(const std::vector<std::string>& args) {
        return run_program("QUIB_PROGRAM", args, dir_);
    }
};

// Text with repeats, and the bytes a text-mode stream would mangle.
bytes sample_content() {
    bytes b = ascii("one two three, one two three, one two three!\n");
    b.insert(b.end(), {0x0A, 0x0D, 0x0A, 0x1A, 0x00, 0xFF, 0x0D});
    for (int k = 0; k < 300; ++k) b.push_back(static_cast<std::uint8_t>(k * 7));
    return b;
}

std::uint32_t be32_at(const bytes& b, std::size_t offset) {
    return std::uint32_t{b[offset]} << 24 | std::uint32_t{b[offset + 1]} << 16 |
           std::uint32_t{b[offset + 2]} << 8 | b[offset + 3];
}

TEST_F(quib_pack, bad_arguments_print_usage) {
    write("in.txt", ascii("x"));
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"in.txt", "a", "b"}, {"--header-from"}, {"--header-from", "in.txt"},
             {"--threads", "2", "--threads", "2", "in.txt"}, {"in.txt", "--threads"}, {"-d", "-t", "in.txt"},
             {"-m", "-c", "in.txt"}, {"-m", "in.txt", "-"}, {"-t", "-c", "in.txt"}, {"-l", "-f", "in.txt"},
             {"-t", "-", "-"}, {"-d", "-m", "-", "in.txt"},
             {"-d", "--header-from", "in.txt", "in.txt"}, {"--rm", "-c", "in.txt"}, {"--rm", "-", "out.kd"},
             {"--test=1", "in.txt"}, {"--output-dir-flat", "d", "-c", "in.txt"},
             {"--output-dir-flat", "d", "--output-dir-mirror", "e", "in.txt"}, {"-t", "--output-dir-flat", "d", "in.txt"},
             {"in.txt", "--output-dir-flat"}, {"--output-dir-flat=", "in.txt"}, {"--filelist"}}) {
        SCOPED_TRACE(args.empty() ? "" : args[0]);
        expect_failure(run(args), usage);
    }
    EXPECT_EQ(listing(), std::vector<std::string>{"in.txt"});
}

// A thread count that is not one is named, in one line; 0 is every core,
// as it is in the library and in Python.
TEST_F(quib_pack, bad_thread_counts_are_named) {
    write("in.txt", ascii("x"));
    for (const char* count : {"-2", "x", "4x", ""}) {
        SCOPED_TRACE(count);
        expect_failure(run({"--threads", count, "in.txt"}),
                       std::string("Thread count must be a number (0: every core): ") + count + "\n");
    }
    expect_failure(run({"-T-1", "in.txt"}), "Thread count must be a number (0: every core): -1\n");
    EXPECT_EQ(listing(), std::vector<std::string>{"in.txt"});
    expect_success(run({"-T0", "in.txt"}));
    expect_success(run({"-f", "--threads", "0", "in.txt"}));
}

TEST_F(quib_pack, round_trip_through_both_programs_with_default_names) {
    const bytes content = sample_content();
    write("data.txt", content);
    expect_success(run({"data.txt"}));
    const auto packed = read("data.txt.kd");
    ASSERT_TRUE(packed.has_value());
    ASSERT_GE(packed->size(), 52u);
    EXPECT_EQ(be32_at(*packed, 2), packed->size() - 52);
    EXPECT_EQ(be32_at(*packed, 6), content.size());
    for (std::size_t k : {0, 1, 10, 30, 51}) EXPECT_EQ((*packed)[k], 0) << "header byte " << k;

    const run_result r = unpack({"data.txt.kd"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read("data.txt.kd.bin"), content);
}

TEST_F(quib_pack, shipped_example_is_what_quib_pack_makes) {
    const fs::path examples = fs::path(QUIB_SOURCE_DIR) / "examples";
    expect_success(run({(examples / "sample.txt").string(), "sample.kd"}));
    std::ifstream shipped(examples / "sample.kd", std::ios::binary);
    EXPECT_EQ(read("sample.kd"), bytes(std::istreambuf_iterator<char>(shipped), {}));
}

TEST_F(quib_pack, empty_input_packs_to_a_non_empty_stream) {
    write("empty", {});
    expect_success(run({"empty", "empty.kd"}));
    // compressed_size 2 (one empty flag word), uncompressed_size 0.
    EXPECT_EQ(read("empty.kd"), container({2, 0}, {0x00, 0x00}));
    EXPECT_EQ(unpack({"empty.kd", "empty.out"}).status, 0);
    EXPECT_EQ(read("empty.out"), bytes{});
}

TEST_F(quib_pack, header_from_keeps_the_original_header_bytes) {
    bytes original = container({4, 4}, {0x00, 0x00, 'a', 'b'});
    for (std::size_t k = 0; k < 52; ++k) {
        if (k < 2 || k >= 10) original[k] = static_cast<std::uint8_t>(0xA0 + k);
    }
    write("original.kd", original);
    const bytes content = sample_content();
    write("edited.bin", content);
    // The option may stand before or after the paths.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--header-from", "original.kd", "edited.bin", "new.kd"},
             {"edited.bin", "new.kd", "--header-from=original.kd", "--force"}}) {
        expect_success(run(args));
        const auto packed = read("new.kd");
        ASSERT_TRUE(packed.has_value());
        for (std::size_t k = 0; k < 52; ++k) {
            if (k < 2 || k >= 10) {
                EXPECT_EQ((*packed)[k], original[k]) << "header byte " << k;
            }
        }
        EXPECT_EQ(be32_at(*packed, 2), packed->size() - 52);
        EXPECT_EQ(be32_at(*packed, 6), content.size());
        EXPECT_EQ(unpack({"new.kd", "new.out"}).status, 0);
        EXPECT_EQ(read("new.out"), content);
    }
}

TEST_F(quib_pack, unreadable_files_are_named) {
    write("in.txt", ascii("hello"));
    write("short.kd", bytes(51, 0));
    expect_failure(run({"missing.txt"}), "Can't open file: missing.txt\n");
    expect_failure(run({"--header-from", "missing.kd", "in.txt"}), "Can't open file: missing.kd\n");
    expect_failure(run({"--header-from", "short.kd", "in.txt"}), "Can't read file: short.kd\n");
    expect_failure(run({"in.txt", "no-such-dir/out.kd"}), "Can't open file: no-such-dir/out.kd\n");
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.txt", "short.kd"}));
}

TEST_F(quib_pack, output_that_is_an_input_is_refused) {
    write("in.txt", ascii("hello"));
    write("original.kd", container({4, 4}, {0x00, 0x00, 'a', 'b'}));
    fs::create_symlink("in.txt", path("in.txt.kd"));
    expect_failure(run({"in.txt", "in.txt"}), "Output file is the input file: in.txt\n");
    expect_failure(run({"in.txt"}), "Output file is the input file: in.txt.kd\n");
    expect_failure(run({"--header-from", "original.kd", "in.txt", "original.kd"}),
                   "Output file is the input file: original.kd\n");
    EXPECT_EQ(read("in.txt"), ascii("hello"));
    EXPECT_EQ(read("original.kd"), container({4, 4}, {0x00, 0x00, 'a', 'b'}));
}

TEST_F(quib_pack, input_too_large_for_the_header_is_refused) {
    // 4 GiB exactly, one byte more than a 32-bit size holds; sparse, so it
    // costs no disk. A 32-bit build must see its size too, not fail to
    // open it.
    write("huge.bin", {});
    std::error_code error;
    fs::resize_file(path("huge.bin"), std::uint64_t{1} << 32, error);
    if (error) GTEST_SKIP() << "no sparse files here: " << error.message();
    expect_failure(run({"huge.bin", "huge.kd"}), "File too large for the container: huge.bin\n");
}

// A 32-bit build's sizes and offsets past 2 GiB: a sparse input of 2.25
// GiB, with marks before and past the 2 GiB line, packs and decodes back
// whole. (On 64-bit builds these are plain 64-bit values.)
TEST_F(quib_pack, input_past_2_gib_round_trips_on_32_bit_builds) {
    if (sizeof(void*) != 4) GTEST_SKIP() << "for 32-bit builds";
    const std::uint64_t size = (std::uint64_t{9} << 30) / 4;  // 2.25 GiB
    const std::vector<std::uint64_t> marks = {0, (std::uint64_t{1} << 31) - 1, (std::uint64_t{1} << 31) + 12345,
                                              size - 1};
    {
        std::fstream f(path("big.bin"), std::ios::binary | std::ios::out);
        for (std::uint64_t at : marks) {
            f.seekp(static_cast<std::streamoff>(at));
            f.put('M');
        }
    }
    ASSERT_EQ(fs::file_size(path("big.bin")), size);
    expect_success(run({"-T", "2", "big.bin", "big.kd"}));
    const run_result r = unpack({"big.kd", "big.out"});
    EXPECT_EQ(r.status, 0) << r.err;
    fs::remove(path("big.kd"));
    ASSERT_EQ(fs::file_size(path("big.out")), size);
    std::ifstream a(path("big.bin"), std::ios::binary);
    std::ifstream b(path("big.out"), std::ios::binary);
    std::vector<char> x(1 << 20);
    std::vector<char> y(1 << 20);
    for (std::uint64_t done = 0; done < size;) {
        a.read(x.data(), static_cast<std::streamsize>(x.size()));
        b.read(y.data(), static_cast<std::streamsize>(y.size()));
        ASSERT_EQ(a.gcount(), b.gcount());
        ASSERT_TRUE(std::equal(x.begin(), x.begin() + a.gcount(), y.begin())) << "differs near " << done;
        done += static_cast<std::uint64_t>(a.gcount());
        if (a.gcount() == 0) break;
    }
    fs::remove(path("big.out"));
}

// Inputs many times quib-pack's buffers: the stream it writes as it goes
// is the one the whole-buffer encoder makes, and the sizes land in the
// header at the end.
bytes long_content() {
    std::mt19937 rng(8);
    bytes b;
    while (b.size() < (5u << 20) + 3) {
        if (b.size() > 100 && rng() % 3 == 0) {
            const std::size_t from = b.size() - 1 - rng() % std::min<std::size_t>(b.size() - 1, 9000);
            for (int k = 0; k < 37; ++k) b.push_back(b[from + k]);
        } else {
            b.push_back(static_cast<std::uint8_t>('a' + rng() % 26));
        }
    }
    return b;
}

bytes whole_buffer_container(const bytes& content, int level = 0) {
    return container_for(encode_whole(content, 1, nullptr, level), static_cast<std::uint32_t>(content.size()));
}

// -1 to -9 (and --fast, --best) pack at the library's levels, on one
// thread and on many; the last level given counts, and a level means
// nothing to the modes that do not pack.
TEST_F(quib_pack, levels_pack_as_the_library_does) {
    const bytes content = long_content();
    write("in.txt", content);
    struct spelling {
        std::vector<std::string> options;
        int level;
    };
    for (const spelling& s : std::vector<spelling>{{{"-1"}, 1},
                                                   {{"--fast"}, 1},
                                                   {{"-4", "-T", "3"}, 4},
                                                   {{"-9f"}, 9},
                                                   {{"--best"}, 9},
                                                   {{"-2", "-7"}, 7},
                                                   {{"-15"}, 5},
                                                   {{"-1", "-T", "4"}, 1}}) {
        SCOPED_TRACE(s.options[0]);
        std::vector<std::string> args = s.options;
        args.insert(args.end(), {"-f", "in.txt", "out.kd"});
        expect_success(run(args));
        EXPECT_EQ(read("out.kd"), whole_buffer_container(content, s.level));
    }
    expect_success(run({"-d", "-1", "-f", "out.kd", "back.txt"}));
    EXPECT_EQ(read("back.txt"), content);
    expect_failure(run({"-0", "in.txt"}), "Unknown option: -0\n" + usage);
}

TEST_F(quib_pack, long_input_packs_as_the_whole_buffer_encoder_does) {
    const bytes content = long_content();
    write("in.txt", content);
    expect_success(run({"in.txt", "in.kd"}));
    EXPECT_EQ(read("in.kd"), whole_buffer_container(content));
}

// A pipe cannot seek back to the header: the stream is held and written
// whole at the end. Here stdout is a pipe.
TEST_F(quib_pack, output_to_a_pipe_is_complete) {
    if (programs_are_windows()) GTEST_SKIP() << "/dev/stdout is Linux's";
    const bytes content = long_content();
    write("in.txt", content);
    const run_result r = run({"in.txt", "/dev/stdout"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(bytes(r.out.begin(), r.out.end()), whole_buffer_container(content));
}

TEST_F(quib_pack, input_from_a_pipe_is_sized_at_the_end) {
    if (programs_are_windows()) GTEST_SKIP() << "named pipes are Linux's";
    const bytes content = long_content();
    ASSERT_EQ(mkfifo(path("in.pipe").c_str(), 0600), 0);
    std::thread writer([&] {
        std::ofstream pipe(path("in.pipe"), std::ios::binary);
        pipe.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
    });
    expect_success(run({"in.pipe", "in.kd"}));
    writer.join();
    EXPECT_EQ(read("in.kd"), whole_buffer_container(content));
}

TEST_F(quib_pack, disk_full_halfway_leaves_no_output) {
    write("in.txt", long_content());
    expect_failure(run({"in.txt", "in.kd"}, 0, 1u << 20), "Can't write file: in.kd\n");
    EXPECT_EQ(listing(), std::vector<std::string>{"in.txt"});
    // Nothing stands in the way of the next try.
    expect_success(run({"in.txt", "in.kd"}));
    EXPECT_EQ(read("in.kd"), whole_buffer_container(long_content()));
}

TEST_F(quib_pack, help_and_version_go_to_stdout) {
    const run_result help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind(usage, 0), 0u) << help.out;
    for (const char* option : {"--header-from", "-T N, --threads N", "-f, --force", "-c, --stdout", "-q, --quiet",
                               "-h, --help", "-V, --version", "  --  ", "-d, --decompress", "-t, --test",
                               "-l, --list", "-m, --multiple", "-r, --recursive", "-k, --keep", "  --rm  "}) {
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    }
    const run_result version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out, "quib-pack " QUIB_VERSION_STRING "\n");
    EXPECT_TRUE(listing().empty());
}

// Threads find the matches of their parts of the input side by side; the
// stream must not change by a byte with their number. Parts are 512 KiB,
// so these inputs end inside a first part, exactly at a part's end, one
// byte past it, and run over several rounds of parts with matches across
// every boundary.
TEST_F(quib_pack, thread_count_never_changes_a_byte) {
    constexpr std::size_t part = 512 * 1024;
    std::mt19937 rng(31);
    bytes periodic(3 * part + 7);
    for (std::size_t k = 0; k < periodic.size(); ++k) periodic[k] = static_cast<std::uint8_t>("abc"[k % 3]);
    bytes random_part(part);
    for (auto& b : random_part) b = static_cast<std::uint8_t>(rng());
    bytes repeats = long_content();
    repeats.resize(std::min(repeats.size(), 5 * part / 2));
    struct input_case {
        const char* what;
        bytes data;
    };
    const std::vector<input_case> cases = {
        {"shorter than a part", ascii("one two three, one two three, one two three")},
        {"exactly a part", repeats.size() >= part ? bytes(repeats.begin(), repeats.begin() + part) : repeats},
        {"a part and one byte", [&] { bytes b(repeats.begin(), repeats.begin() + part + 1); return b; }()},
        {"a random part", random_part},
        {"period 3 across parts", periodic},
        {"repeats over several rounds", repeats},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write("in.bin", c.data);
        const bytes expected = whole_buffer_container(c.data);
        for (const char* threads : {"1", "2", "3", "8"}) {
            SCOPED_TRACE(threads);
            expect_success(run({"-f", "--threads", threads, "in.bin", "in.kd"}));
            EXPECT_EQ(read("in.kd"), expected);
        }
    }
}

#ifndef QUIB_SANITIZED
// 200 threads' stacks do not fit in a 2 GB address space, so most of them
// cannot be started: their work is done on the threads there are, and the
// stream is the one a single thread makes. The input is large enough for
// quib-pack to ask for all 200 (64 KiB each at the default level).
TEST_F(quib_pack, threads_that_cannot_start_give_the_same_stream) {
    if (running_under_emulator()) GTEST_SKIP() << "an address-space cap breaks the emulator";
    const bytes once = long_content();
    bytes content;
    while (content.size() < 200 * (64u << 10)) content.insert(content.end(), once.begin(), once.end());
    write("in.bin", content);
    expect_success(run({"--threads", "200", "in.bin", "in.kd"}, 2000000ull * 1024));
    EXPECT_EQ(read("in.kd"), whole_buffer_container(content));
}
#endif

TEST_F(quib_pack, failed_write_is_reported) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    write("in.txt", sample_content());
    expect_failure(run({"in.txt", "/dev/full"}), "Can't write file: /dev/full\n");
}

// ---- The command line as people type it ----------------------------------

TEST_F(quib_pack, existing_output_is_kept_unless_forced) {
    const bytes content = sample_content();
    write("in.txt", content);
    write("out.kd", ascii("precious"));
    write("in.txt.kd", ascii("also precious"));
    expect_failure(run({"in.txt", "out.kd"}), "File exists: out.kd\n");
    expect_failure(run({"in.txt"}), "File exists: in.txt.kd\n");
    EXPECT_EQ(read("out.kd"), ascii("precious"));
    EXPECT_EQ(read("in.txt.kd"), ascii("also precious"));
    for (const char* force : {"-f", "--force"}) {
        write("out.kd", ascii("precious"));
        expect_success(run({force, "in.txt", "out.kd"}));
        EXPECT_EQ(read("out.kd"), whole_buffer_container(content));
    }
}

// What a directory input is told: POSIX opens a directory and fails to
// read it; Windows fails to open it.
std::string directory_input_failure(const std::string& name) {
    return (programs_are_windows() ? "Can't open file: " : "Can't read file: ") + name + "\n";
}

// A replacement that fails, by a full disk or an input that cannot be
// read, leaves the file it was to replace as it was.
TEST_F(quib_pack, failed_replacement_keeps_the_old_file) {
    write("in.txt", long_content());
    fs::create_directory(path("a-directory"));
    write("in.kd", ascii("old"));
    expect_failure(run({"--force", "in.txt", "in.kd"}, 0, 1u << 20), "Can't write file: in.kd\n");
    expect_failure(run({"--force", "a-directory", "in.kd"}), directory_input_failure("a-directory"));
    EXPECT_EQ(read("in.kd"), ascii("old"));
    EXPECT_EQ(listing(), (std::vector<std::string>{"a-directory", "in.kd", "in.txt"}));
}

TEST_F(quib_pack, input_that_is_not_a_file_makes_no_output) {
    fs::create_directory(path("a-directory"));
    expect_failure(run({"a-directory"}), directory_input_failure("a-directory"));
    EXPECT_EQ(listing(), std::vector<std::string>{"a-directory"});
}

// The replacement keeps the permissions of the file it replaces, and a
// symbolic link stays a link to the replaced file.
TEST_F(quib_pack, replacement_keeps_permissions_and_links) {
    if (programs_are_windows()) GTEST_SKIP() << "POSIX permissions and links";
    const bytes content = sample_content();
    write("in.txt", content);
    write("out.kd", ascii("old"));
    fs::permissions(path("out.kd"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("out.kd", path("link.kd"));
    expect_success(run({"-f", "in.txt", "link.kd"}));
    EXPECT_TRUE(fs::is_symlink(path("link.kd")));
    EXPECT_EQ(read("out.kd"), whole_buffer_container(content));
    EXPECT_EQ(fs::status(path("out.kd")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Standard input may be one input of -t and -l (curl ... | quib-pack -t -),
// named "-" in what they say.
TEST_F(quib_pack, test_and_list_read_standard_input) {
    const bytes content = sample_content();
    write("good.kd", whole_buffer_container(content));
    write("cut.kd", bytes(30, 0));
    expect_success(run({"-t", "-"}, 0, 0, "good.kd"));
    expect_failure(run({"-t", "good.kd", "-"}, 0, 0, "cut.kd"), "Can't read file: -\n");
    const run_result listed = run({"-l", "-"}, 0, 0, "good.kd");
    EXPECT_EQ(listed.status, 0);
    EXPECT_NE(listed.out.find("  -\n"), std::string::npos) << listed.out;
}

// A new output takes its input's permissions and modification time, as
// other compressors' do: a private file's container is private too, and
// its time says when its content was made. Packing and decoding alike.
TEST_F(quib_pack, a_new_output_keeps_its_inputs_permissions_and_time) {
    if (programs_are_windows()) GTEST_SKIP() << "POSIX permissions";
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    write("secret", ascii("only mine\n"));
    fs::permissions(path("secret"), fs::perms::owner_read | fs::perms::owner_write);
    fs::last_write_time(path("secret"), when);
    expect_success(run({"secret"}));
    EXPECT_EQ(fs::status(path("secret.kd")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::last_write_time(path("secret.kd")), when);
    fs::permissions(path("secret.kd"), fs::perms::owner_read | fs::perms::group_read);
    expect_success(run({"-d", "secret.kd"}));
    EXPECT_EQ(fs::status(path("secret.kd.bin")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(fs::last_write_time(path("secret.kd.bin")), when);
    EXPECT_EQ(read("secret.kd.bin"), ascii("only mine\n"));
}

// On Windows the permission a file keeps of its own is the read-only
// attribute: a read-only input's new output is read-only too, with the
// input's time, packing and decoding; --rm removes a read-only input, as
// POSIX removes one from a folder that may be written.
TEST_F(quib_pack, a_read_only_input_gives_a_read_only_output) {
    // Whole seconds: Windows keeps a time to 100 ns.
    const auto when = std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(24 * 30));
    write("kept", ascii("do not change\n"));
    fs::last_write_time(path("kept"), when);
    fs::permissions(path("kept"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    expect_success(run({"-m", "kept"}));
    const auto writable = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    EXPECT_EQ(fs::status(path("kept.kd")).permissions() & writable, fs::perms::none);
    EXPECT_EQ(fs::last_write_time(path("kept.kd")), when);
    expect_success(run({"-d", "--rm", "kept.kd"}));
    EXPECT_FALSE(fs::exists(path("kept.kd")));
    EXPECT_EQ(fs::status(path("kept.kd.bin")).permissions() & writable, fs::perms::none);
    EXPECT_EQ(read("kept.kd.bin"), ascii("do not change\n"));
    for (const char* name : {"kept", "kept.kd.bin"}) fs::permissions(path(name), fs::perms::owner_write, fs::perm_options::add);
}

// Binary bytes both ways, so stdout is taken as it comes (no CR LF
// folding under an emulator).
TEST_F(quib_pack, dash_is_standard_input_and_output) {
    const bytes content = sample_content();
    const bytes expected = whole_buffer_container(content);
    write("in.bin", content);
    expect_success(run({"-", "out.kd"}, 0, 0, "in.bin"));
    EXPECT_EQ(read("out.kd"), expected);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"-c", "in.bin"}, {"--stdout", "in.bin"}, {"in.bin", "-"}, {"-c", "-"}, {"-", "-"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const run_result r = run_program("QUIB_PACK_PROGRAM", args, dir_, 0, 0, "in.bin");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(bytes(r.out.begin(), r.out.end()), expected);
    }
    EXPECT_EQ(listing(), (std::vector<std::string>{"in.bin", "out.kd"}));
}

TEST_F(quib_pack, stdin_needs_an_output_named) {
    write("in.bin", sample_content());
    expect_failure(run({"-"}, 0, 0, "in.bin"), "Standard input needs an OUTPUT or -c\n");
    expect_failure(run({"-d", "-"}, 0, 0, "in.bin"), "Standard input needs an OUTPUT or -c\n");
    expect_failure(run({"-c", "in.bin", "out.kd"}), usage);
    EXPECT_EQ(listing(), std::vector<std::string>{"in.bin"});
}

TEST_F(quib_pack, options_as_other_compressors_spell_them) {
    const bytes content = sample_content();
    const bytes expected = whole_buffer_container(content);
    write("in.txt", content);
    for (const auto& options : std::vector<std::vector<std::string>>{
             {"--threads=2"}, {"-T", "3"}, {"-T4"}, {"-fq", "-T", "2"}, {"-q"}, {"--quiet"}}) {
        SCOPED_TRACE(options[0]);
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-f", "in.txt", "out.kd"});
        expect_success(run(args));
        EXPECT_EQ(read("out.kd"), expected);
    }
    EXPECT_EQ(run({"-h"}).out, run({"--help"}).out);
    EXPECT_EQ(run({"-V"}).out, run({"--version"}).out);
    // After --, a name that starts with - is a name.
    write("-x", content);
    expect_success(run({"--", "-x", "x.kd"}));
    EXPECT_EQ(read("x.kd"), expected);
}

TEST_F(quib_pack, unknown_options_are_named_and_nothing_is_opened) {
    write("in.txt", ascii("x"));
    for (const char* option : {"--bogus", "-x", "-fz", "--threads2", "--Force"}) {
        SCOPED_TRACE(option);
        expect_failure(run({option, "in.txt", "out.kd"}), std::string("Unknown option: ") + option + "\n" + usage);
    }
    EXPECT_EQ(listing(), std::vector<std::string>{"in.txt"});
}

// ---- Many files in one run -------------------------------------------------

// Every argument an input, each packed beside itself; one that fails in
// the middle is told, and the run goes on to the rest.
TEST_F(quib_pack, many_inputs_each_beside_itself) {
    const std::vector<std::string> names = {"a.txt", "b.bin", "c"};
    for (std::size_t k = 0; k < names.size(); ++k) write(names[k], bytes(1000 * k + 7, static_cast<std::uint8_t>('a' + k)));
    write("b.bin.kd", ascii("already there"));
    const run_result r = run({"-m", "-q", "a.txt", "missing", "b.bin", "c"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't open file: missing\nFile exists: b.bin.kd\n");
    EXPECT_EQ(read("a.txt.kd"), whole_buffer_container(bytes(7, 'a')));
    EXPECT_EQ(read("b.bin.kd"), ascii("already there"));
    EXPECT_EQ(read("c.kd"), whole_buffer_container(bytes(2007, 'c')));
    expect_success(run({"--multiple", "-f", "-k", "a.txt", "b.bin"}));
    EXPECT_EQ(read("b.bin.kd"), whole_buffer_container(bytes(1007, 'b')));
}

// Many small files are packed side by side on the threads, a large one
// after them on all of them: every stream as the whole-buffer encoder
// makes it, and the failures told in the files' order.
TEST_F(quib_pack, many_files_on_many_threads_keep_their_order) {
    std::mt19937 rng(3);
    std::vector<std::string> args = {"-m", "-q", "-T", "3"};
    std::string expected_err;
    std::vector<std::pair<std::string, bytes>> made;
    for (int k = 0; k < 40; ++k) {
        // (Appended, not joined with +: GCC 12 warns of an overlap that is not there.)
        std::string name = "f";
        name += std::to_string(k);
        if (k % 13 == 5) {
            std::string missing = "missing";
            missing += std::to_string(k);
            args.push_back(missing);
            expected_err += "Can't open file: ";
            expected_err += missing;
            expected_err += "\n";
        }
        if (k == 20) {
            bytes large(8u << 20);
            for (std::size_t j = 0; j < large.size(); ++j) large[j] = static_cast<std::uint8_t>("large file "[j % 11]);
            write("large", large);
            args.push_back("large");
            made.emplace_back("large", large);
        }
        bytes content(1 + rng() % 20000);
        for (auto& b : content) b = static_cast<std::uint8_t>('a' + rng() % 3);
        write(name, content);
        args.push_back(name);
        made.emplace_back(name, content);
    }
    write("f33.kd", ascii("in the way"));
    expected_err += "File exists: f33.kd\n";  // after missing31, before nothing else
    const run_result r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, expected_err);
    for (const auto& [name, content] : made) {
        if (name == "f33") continue;
        EXPECT_EQ(read(name + ".kd"), whole_buffer_container(content)) << name;
    }
    EXPECT_EQ(read("f33.kd"), ascii("in the way"));
}

// -r walks directories in name order: packing skips containers (with a
// note unless -q); -d, -t and -l take only them.
TEST_F(quib_pack, recursive_walk_takes_the_right_files) {
    fs::create_directories(path("tree/sub"));
    write("tree/a.txt", bytes(300, 'a'));
    write("tree/sub/b.txt", bytes(500, 'b'));
    write("tree/old.kd", whole_buffer_container(bytes(40, 'o')));
    const run_result packed = run({"-r", "tree"});
    EXPECT_EQ(packed.status, 0);
    EXPECT_EQ(packed.err, "Skipped, already a container: tree/old.kd\n");
    EXPECT_EQ(read("tree/a.txt.kd"), whole_buffer_container(bytes(300, 'a')));
    EXPECT_EQ(read("tree/sub/b.txt.kd"), whole_buffer_container(bytes(500, 'b')));
    fs::remove(path("tree/a.txt.kd"));
    expect_success(run({"-r", "-q", "-f", "tree"}));

    const run_result listed = run({"-l", "-r", "tree"});
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out.substr(0, listed.out.find('\n')),
              "  compressed   uncompressed   ratio  name");
    EXPECT_NE(listed.out.find("tree/old.kd\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("tree/sub/b.txt.kd\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("(total)\n"), std::string::npos) << listed.out;

    expect_success(run({"-d", "-r", "tree"}));
    EXPECT_EQ(read("tree/old.kd.bin"), bytes(40, 'o'));
    EXPECT_EQ(read("tree/sub/b.txt.kd.bin"), bytes(500, 'b'));
    EXPECT_FALSE(read("tree/a.txt.bin").has_value());
}

// --output-dir-flat puts every output in one directory under its last
// name, --output-dir-mirror under the input's whole path (the directories
// made as needed), and --filelist adds inputs one a line: as -m does, with
// -m's rules for every output (an output that is an input is refused).
TEST_F(quib_pack, output_directories_and_file_lists) {
    fs::create_directories(path("tree/sub"));
    write("tree/a.txt", bytes(300, 'a'));
    write("tree/sub/b.txt", bytes(500, 'b'));
    expect_success(run({"-r", "--output-dir-mirror", "out/mirrored", "tree"}));
    EXPECT_EQ(read("out/mirrored/tree/a.txt.kd"), whole_buffer_container(bytes(300, 'a')));
    EXPECT_EQ(read("out/mirrored/tree/sub/b.txt.kd"), whole_buffer_container(bytes(500, 'b')));
    EXPECT_FALSE(fs::exists(path("tree/a.txt.kd")));
    // Decoding mirrors as well, from a path with a . in it.
    expect_success(run({"-d", "-r", "--output-dir-mirror=back", "./out/mirrored"}));
    EXPECT_EQ(read("back/out/mirrored/tree/sub/b.txt.kd.bin"), bytes(500, 'b'));

    // A list's names, a CR LF line end and an empty line among them.
    write("names.txt", ascii("tree/sub/b.txt\r\n\ntree/a.txt\n"));
    expect_success(run({"--filelist", "names.txt", "--output-dir-flat", "flat"}));
    EXPECT_EQ(read("flat/a.txt.kd"), whole_buffer_container(bytes(300, 'a')));
    EXPECT_EQ(read("flat/b.txt.kd"), whole_buffer_container(bytes(500, 'b')));
    expect_failure(run({"--filelist", "names.txt", "--output-dir-flat", "flat"}),
                   "File exists: flat/b.txt.kd\nFile exists: flat/a.txt.kd\n");
    expect_failure(run({"--filelist", "missing.txt"}), "Can't read file: missing.txt\n");

    // Never an input: the flat name of tree/a.txt is an input of the run.
    write("flat/a.txt.kd", ascii("precious"));
    expect_failure(run({"-f", "--output-dir-flat", "flat", "tree/a.txt", "flat/a.txt.kd"}),
                   "Output file is the input file: flat/a.txt.kd\n");
    EXPECT_EQ(read("flat/a.txt.kd"), ascii("precious"));
    // A path that climbs out cannot be mirrored under the directory.
    write("top.txt", ascii("top"));
    expect_failure(run({"--output-dir-mirror", "m", "tree/../top.txt"}),
                   "Can't mirror a path with .. in it: tree/../top.txt\n");
    EXPECT_FALSE(fs::exists(path("m")));
}

// Symbolic links met in a walk are left alone; one named on the command
// line is followed.
TEST_F(quib_pack, recursive_walk_leaves_links_alone) {
    if (programs_are_windows()) GTEST_SKIP() << "POSIX links";
    fs::create_directories(path("tree"));
    write("outside.txt", bytes(100, 'x'));
    fs::create_symlink("../outside.txt", path("tree/link.txt"));
    fs::create_directory_symlink("..", path("tree/up"));
    expect_success(run({"-r", "tree"}));
    EXPECT_EQ(listing(), (std::vector<std::string>{"outside.txt", "tree"}));
    EXPECT_FALSE(fs::exists(path("tree/link.txt.kd")));
    expect_success(run({"-m", "tree/link.txt"}));
    EXPECT_EQ(read("tree/link.txt.kd"), whole_buffer_container(bytes(100, 'x')));
}

// -d decodes as quib does, -t checks as quib does: on every kind of file
// quib refuses, the same verdict, each failure naming its file.
TEST_F(quib_pack, decompress_and_test_agree_with_quib) {
    const bytes content = sample_content();
    const bytes good = whole_buffer_container(content);
    struct damaged {
        const char* name;
        bytes file;
        const char* words;
    };
    const std::vector<damaged> files = {
        {"short.kd", bytes(10, 0), "Can't read file"},
        {"unfinished.kd", container({0, 0}, {}), "Can't read file"},
        {"cut.kd", bytes(good.begin(), good.end() - 5), "Can't read file"},
        {"runs_out.kd", container({4, 10}, {0x00, 0x00, 'a', 'b'}), "Invalid compressed data!"},
        {"before_start.kd", container({4, 10}, {0x80, 0x00, 0x00, 0x11}), "Invalid compressed data!"},
    };
    write("good.kd", good);
    std::vector<std::string> args = {"-t", "good.kd"};
    std::string expected_err;
    for (const damaged& d : files) {
        write(d.name, d.file);
        args.push_back(d.name);
        expected_err += std::string(d.words) + ": " + d.name + "\n";
        EXPECT_EQ(unpack({d.name, "by-quib.out"}).status, 1) << d.name;
    }
    const run_result tested = run(args);
    EXPECT_EQ(tested.status, 1);
    EXPECT_EQ(tested.err, expected_err);
    EXPECT_EQ(tested.out, "");
    expect_success(run({"-t", "good.kd"}));

    expect_success(run({"-d", "good.kd"}));
    EXPECT_EQ(read("good.kd.bin"), content);
    expect_success(run({"--decompress", "good.kd", "named.out"}));
    EXPECT_EQ(read("named.out"), content);
    // Complete or absent, as quib-pack's own outputs are; kept unless -f.
    expect_failure(run({"-d", "runs_out.kd", "bad.out"}), "Invalid compressed data!: runs_out.kd\n");
    EXPECT_FALSE(read("bad.out").has_value());
    expect_failure(run({"-d", "good.kd"}), "File exists: good.kd.bin\n");
    expect_success(run({"-d", "-f", "good.kd"}));
}

TEST_F(quib_pack, list_shows_sizes_ratio_and_a_total) {
    write("a.kd", container({4, 50}, {0x00, 0x00, 'a', 'b'}));
    write("b.kd", container({2, 0}, {0x00, 0x00}));
    write("short.kd", bytes(3, 0));
    // What is not a container is not listed as one: a plain file, a cut
    // one, a header no stream could live up to; each in quib's words.
    write("text", ascii("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16\n17\n18\n19\n20\n"));
    write("cut.kd", container({400, 50}, {0x00, 0x00}));
    write("inflated.kd", container({4, 100}, {0x00, 0x00, 'a', 'b'}));
    const run_result r = run({"-l", "a.kd", "short.kd", "b.kd", "text", "cut.kd", "inflated.kd"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't read file: short.kd\nCan't read file: text\nCan't read file: cut.kd\n"
                     "Invalid compressed data!: inflated.kd\n");
    EXPECT_EQ(r.out,
              "  compressed   uncompressed   ratio  name\n"
              "          56             50  112.0%  a.kd\n"
              "          54              0       -  b.kd\n"
              "         110             50  220.0%  (total)\n");
    const run_result one = run({"-l", "a.kd"});
    EXPECT_EQ(one.out, "  compressed   uncompressed   ratio  name\n          56             50  112.0%  a.kd\n");
}

// Windows' console hands a program its * and ? as they were typed:
// quib-pack expands them itself, in name order, keeping the folder.
TEST_F(quib_pack, wildcards_are_expanded_on_windows) {
    if (!programs_are_windows()) GTEST_SKIP() << "the shell expands them elsewhere";
    fs::create_directory(path("sub"));
    for (const char* name : {"b.bin", "a.bin", "c.txt", "sub/d.bin"}) write(name, bytes(50, 'w'));
    expect_success(run({"-m", "*.bin", "sub/?.bin"}));
    for (const char* name : {"a.bin.kd", "b.bin.kd", "sub/d.bin.kd"}) {
        EXPECT_EQ(read(name), whole_buffer_container(bytes(50, 'w'))) << name;
    }
    EXPECT_FALSE(read("c.txt.kd").has_value());
    const run_result listed = run({"-l", "*.kd"});
    EXPECT_NE(listed.out.find("a.bin.kd\n"), std::string::npos) << listed.out;
    EXPECT_LT(listed.out.find("a.bin.kd"), listed.out.find("b.bin.kd")) << listed.out;
    expect_failure(run({"-m", "*.none"}), "Can't open file: *.none\n");
}

// --rm takes an input away only once its output is complete.
TEST_F(quib_pack, rm_removes_an_input_only_after_success) {
    write("a.txt", bytes(300, 'a'));
    write("b.txt", bytes(300, 'b'));
    write("b.txt.kd", ascii("in the way"));
    const run_result r = run({"-m", "--rm", "a.txt", "b.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "File exists: b.txt.kd\n");
    EXPECT_EQ(listing(), (std::vector<std::string>{"a.txt.kd", "b.txt", "b.txt.kd"}));
    expect_success(run({"-d", "--rm", "a.txt.kd", "a.again"}));
    EXPECT_EQ(listing(), (std::vector<std::string>{"a.again", "b.txt", "b.txt.kd"}));
    EXPECT_EQ(read("a.again"), bytes(300, 'a'));
}

// ---- Pipes, FIFOs and terminals (native programs only) -------------------

class quib_pack_shell : public quib_pack {
protected:
    void SetUp() override {
        if (programs_are_windows()) GTEST_SKIP() << "a POSIX shell's pipes and FIFOs";
        quib_pack::SetUp();
    }
};

// A reader that stops early is a write failure like any other, not death
// by SIGPIPE.
TEST_F(quib_pack_shell, stdout_closed_early_is_a_write_failure) {
    write("in.bin", long_content());
    const run_result r = run_shell(
        "{ \"$QUIB_PACK\" -c in.bin 2>err.txt; echo $? >status.txt; } | head -c 100 >/dev/null", dir_);
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_EQ(read("status.txt"), ascii("1\n"));
    EXPECT_EQ(read("err.txt"), ascii("Can't write file: -\n"));
}

// Every route by which the output could be the input, through names or
// descriptors: each is refused before a byte is written, the input whole.
TEST_F(quib_pack_shell, output_that_is_the_input_by_any_route_is_refused) {
    const bytes content = sample_content();
    struct route {
        const char* command;
        const char* named;
    };
    for (const route& r : std::vector<route>{{"-q -f - v <v", "v"},
                                             {"-f - /dev/stdin <v", "/dev/stdin"},
                                             {"-f -c v 1<>v", "-"},
                                             {"-c v >>v", "-"},
                                             {"v - >>v", "-"},
                                             {"-f v hard", "hard"},
                                             {"-f - hard <v", "hard"},
                                             {"-f v soft", "soft"}}) {
        SCOPED_TRACE(r.command);
        write("v", content);
        fs::remove(path("hard"));
        fs::remove(path("soft"));
        fs::create_hard_link(path("v"), path("hard"));
        fs::create_symlink("v", path("soft"));
        const run_result run = run_shell(std::string("\"$QUIB_PACK\" ") + r.command, dir_);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, std::string("Output file is the input file: ") + r.named + "\n");
        EXPECT_EQ(read("v"), content);
    }
}

// A container sent to standard output starts where the descriptor stands:
// after what is already there, and at the end of a file opened to append.
TEST_F(quib_pack_shell, stdout_is_written_where_it_stands) {
    const bytes content = long_content();
    write("in.bin", content);
    const bytes container = whole_buffer_container(content);
    ASSERT_EQ(run_shell("{ printf PREFIX; \"$QUIB_PACK\" -q -c in.bin; } >at.kd && "
                        "printf ARCHIVE >append.kd && \"$QUIB_PACK\" in.bin - >>append.kd",
                        dir_).status, 0);
    bytes expected = ascii("PREFIX");
    expected.insert(expected.end(), container.begin(), container.end());
    EXPECT_EQ(read("at.kd"), expected);
    expected = ascii("ARCHIVE");
    expected.insert(expected.end(), container.begin(), container.end());
    EXPECT_EQ(read("append.kd"), expected);
}

// An interrupt while the output is being written leaves neither it nor the
// temporary file, and a file it was to replace stays; the next run works.
// The input is a FIFO that stays open, so the run is surely under way.
TEST_F(quib_pack_shell, interrupt_leaves_nothing_behind) {
    write("piece.bin", bytes(100000, 'p'));
    for (const char* signal_name : {"INT", "TERM", "HUP"}) {
        SCOPED_TRACE(signal_name);
        for (const bool replacing : {false, true}) {
            fs::remove(path("slow.in"));
            fs::remove(path("out.kd"));
            if (replacing) write("out.kd", ascii("old"));
            // A shell starts background jobs with SIGINT ignored, which the
            // program must respect; env gives it the default back.
            const run_result r = run_shell(
                std::string("mkfifo slow.in && { { cat piece.bin; exec sleep 20; } >slow.in 2>&1 & } && writer=$! && "
                            "{ env --default-signal=") + signal_name + " \"$QUIB_PACK\" -q -f slow.in out.kd & } && "
                "pid=$! && for k in $(seq 600); do ls out.kd.unfinished-* >/dev/null 2>&1 && break; sleep 0.05; done; "
                "kill -" + signal_name + " $pid; wait $pid; echo $? >status.txt; "
                "kill $writer; rm -f slow.in",
                dir_);
            EXPECT_EQ(r.status, 0) << r.err;
            const auto status = read("status.txt");
            ASSERT_TRUE(status.has_value());
            EXPECT_NE(*status, ascii("0\n"));
            fs::remove(path("status.txt"));
            EXPECT_EQ(listing(), replacing ? (std::vector<std::string>{"out.kd", "piece.bin"})
                                           : std::vector<std::string>{"piece.bin"});
            if (replacing) {
                EXPECT_EQ(read("out.kd"), ascii("old"));
            }
        }
    }
    expect_success(run({"-f", "piece.bin", "out.kd"}));
    EXPECT_EQ(read("out.kd"), whole_buffer_container(bytes(100000, 'p')));
}

// An output that is a FIFO: a failure found late leaves it at that, whether
// its reader stays or leaves; the FIFO is never opened again. A directory
// input fails before the FIFO is opened at all.
TEST_F(quib_pack_shell, fifo_output_failing_late_never_hangs) {
    write("in.bin", long_content());
    fs::create_directory(path("a-directory"));
    struct fifo_case {
        const char* what;
        const char* reader;
        const char* input;
        const char* status;
        const char* message;
    };
    for (const fifo_case& c : std::vector<fifo_case>{
             {"reader stays, input unreadable", "cat out.fifo >/dev/null", "a-directory", "1\n",
              "Can't read file: a-directory\n"},
             {"reader leaves, input unreadable", "head -c 10 out.fifo >/dev/null", "a-directory", "1\n",
              "Can't read file: a-directory\n"},
             {"reader leaves, stream written", "head -c 10 out.fifo >/dev/null", "in.bin", "1\n",
              "Can't write file: out.fifo\n"},
             {"reader stays, stream written", "cat out.fifo >/dev/null", "in.bin", "0\n", ""}}) {
        SCOPED_TRACE(c.what);
        fs::remove(path("out.fifo"));
        const run_result r = run_shell(std::string("mkfifo out.fifo && { ") + c.reader +
                                           " & } && reader=$! && timeout 60 \"$QUIB_PACK\" " + c.input +
                                           " out.fifo 2>err.txt; echo $? >status.txt; "
                                           // A reader still waiting for a writer that never came is let go.
                                           "kill $reader 2>/dev/null; wait",
                                       dir_);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read("status.txt"), ascii(c.status));
        EXPECT_EQ(read("err.txt"), ascii(c.message));
    }
}

// A container is never read from a terminal (a decoder waiting there
// looks hung) and never written to one unless -f: each refused at once.
TEST_F(quib_pack_shell, terminals_are_refused_at_once) {
    if (run_shell("command -v script", dir_).status != 0) GTEST_SKIP() << "no script(1) for a terminal";
    write("in.bin", sample_content());
    struct refusal {
        const char* command;
        const char* words;
    };
    for (const refusal& r : std::vector<refusal>{{"-d -c -", "Standard input is a terminal, not a container"},
                                                 {"-t -", "Standard input is a terminal, not a container"},
                                                 {"-l -", "Standard input is a terminal, not a container"},
                                                 {"-c in.bin", "Standard output is a terminal: -f writes the container to it"},
                                                 {"in.bin -", "Standard output is a terminal: -f writes the container to it"}}) {
        SCOPED_TRACE(r.command);
        const run_result shown = run_shell(std::string("timeout 20 script -qec '\"$QUIB_PACK\" ") + r.command +
                                               "; echo status $?' /dev/null </dev/null", dir_);
        EXPECT_NE(shown.out.find(r.words), std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find("status 1"), std::string::npos) << shown.out;
    }
    // -f writes it; decoded bytes may go to a terminal as they are.
    const run_result forced = run_shell("timeout 20 script -qec '\"$QUIB_PACK\" -f -c in.bin; echo status $?' "
                                        "/dev/null </dev/null", dir_);
    EXPECT_NE(forced.out.find("status 0"), std::string::npos) << forced.out;
    write("text.kd", whole_buffer_container(ascii("plain words\n")));
    const run_result decoded = run_shell("timeout 20 script -qec '\"$QUIB_PACK\" -d -c text.kd; echo status $?' "
                                         "/dev/null </dev/null", dir_);
    EXPECT_NE(decoded.out.find("plain words"), std::string::npos) << decoded.out;
    EXPECT_NE(decoded.out.find("status 0"), std::string::npos) << decoded.out;
}

// A job that runs for more than a second shows its progress on a terminal,
// on one line rewritten in place and cleared at the end; a slow FIFO input
// makes the job that long.
TEST_F(quib_pack_shell, progress_only_on_a_terminal) {
    if (run_shell("command -v script", dir_).status != 0) GTEST_SKIP() << "no script(1) for a terminal";
    write("piece.bin", bytes(200000, 'p'));
    const std::string slow_input =
        "mkfifo slow.in && (for k in 1 2 3 4 5 6 7; do cat piece.bin; sleep 0.3; done >slow.in) & sleep 0.1; ";
    ASSERT_EQ(run_shell(slow_input + "script -qec '\"$QUIB_PACK\" -T 1 slow.in out.kd' /dev/null >tty.txt; wait",
                        dir_).status, 0);
    const auto tty = read("tty.txt");
    ASSERT_TRUE(tty.has_value());
    const std::string shown(tty->begin(), tty->end());
    ASSERT_FALSE(shown.empty()) << "nothing on the terminal";
    EXPECT_NE(shown.find("MiB read"), std::string::npos) << shown;
    EXPECT_NE(shown.find("MiB/s"), std::string::npos) << shown;
    // Cleared: the last thing written is a carriage return after blanks.
    EXPECT_EQ(shown.back(), '\r') << shown;
    EXPECT_EQ(read("out.kd"), whole_buffer_container(bytes(7 * 200000, 'p')));

    // Quiet on a terminal, and nothing on a pipe.
    fs::remove(path("slow.in"));
    ASSERT_EQ(run_shell(slow_input + "script -qec '\"$QUIB_PACK\" -q -f -T 1 slow.in out.kd' /dev/null >tty.txt; wait",
                        dir_).status, 0);
    EXPECT_EQ(read("tty.txt"), bytes{});
    fs::remove(path("slow.in"));
    const run_result piped = run_shell(slow_input + "\"$QUIB_PACK\" -f -T 1 slow.in out.kd; wait", dir_);
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
}

// A run over many files has one line for the whole run, counting files;
// it is cleared before a file's failure is told, so the message stands on
// a line of its own.
TEST_F(quib_pack_shell, progress_of_a_run_covers_every_file) {
    if (run_shell("command -v script", dir_).status != 0) GTEST_SKIP() << "no script(1) for a terminal";
    write("piece.bin", bytes(200000, 'p'));
    write("a.bin", sample_content());
    write("c.bin", sample_content());
    const std::string slow_input =
        "mkfifo slow.in && (for k in 1 2 3 4 5 6 7; do cat piece.bin; sleep 0.3; done >slow.in) & sleep 0.1; ";
    ASSERT_EQ(run_shell(slow_input + "script -qec '\"$QUIB_PACK\" -m -T 2 a.bin slow.in missing.bin c.bin' "
                        "/dev/null >tty.txt; wait", dir_).status, 0);
    const auto tty = read("tty.txt");
    ASSERT_TRUE(tty.has_value());
    const std::string shown(tty->begin(), tty->end());
    EXPECT_NE(shown.find("/4 files, "), std::string::npos) << shown;
    const std::size_t message = shown.find("Can't open file: missing.bin");
    ASSERT_NE(message, std::string::npos) << shown;
    EXPECT_EQ(shown[message - 1], '\r') << shown;
    // Whatever is shown after the message is cleared at the end.
    const std::string after = shown.substr(shown.find('\n', message) + 1);
    EXPECT_TRUE(after.find_first_not_of("\r\n") == std::string::npos || after.back() == '\r') << shown;
    // The FIFO's bytes count once it is done, though its size was not known.
    EXPECT_EQ(shown.find("2/4 files, 0.0 MiB"), std::string::npos) << shown;
    EXPECT_EQ(read("slow.in.kd"), whole_buffer_container(bytes(7 * 200000, 'p')));
    EXPECT_EQ(read("c.bin.kd"), whole_buffer_container(sample_content()));
}

#ifndef QUIB_SANITIZED
// When every input's size is known, the run's line gives the share of the
// whole run done and the time left: its total is taken once the sizes are.
// The line first shows after a second, so the files grow until the run
// lasts well past that: how fast one thread packs them is the host's.
TEST_F(quib_pack_shell, progress_of_a_run_of_known_sizes_gives_share_and_time_left) {
    if (run_shell("command -v script", dir_).status != 0) GTEST_SKIP() << "no script(1) for a terminal";
    // Words in random order, as text has them: slow enough to pack.
    std::mt19937 rng(12);
    const std::string words[] = {"the ", "stream ", "of ", "tokens ", "and ", "flag ", "words\n", "copy ", "back "};
    bytes content;
    std::string shown;
    for (std::size_t size = 8u << 20; size <= (128u << 20); size *= 2) {
        while (content.size() < size) {
            const std::string& w = words[rng() % std::size(words)];
            content.insert(content.end(), w.begin(), w.end());
            if (rng() % 50 == 0) content.push_back(static_cast<std::uint8_t>(rng()));
        }
        for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
            write(name, content);
            fs::remove(path(std::string(name) + ".kd"));
        }
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(run_shell("script -qec '\"$QUIB_PACK\" -m -T 1 a.bin b.bin c.bin' /dev/null >tty.txt", dir_).status, 0);
        const auto lasted = std::chrono::steady_clock::now() - started;
        const auto tty = read("tty.txt");
        ASSERT_TRUE(tty.has_value());
        shown.assign(tty->begin(), tty->end());
        if (shown.find("/3 files, ") != std::string::npos || lasted > std::chrono::seconds(2)) break;
    }
    EXPECT_NE(shown.find("/3 files, "), std::string::npos) << shown;
    EXPECT_NE(shown.find("%, "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" left"), std::string::npos) << shown;
}
#endif

}  // namespace
