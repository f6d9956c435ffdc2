// SPDX-License-Identifier: MIT
// Names beyond ASCII through both programs: as input, given output,
// derived output and --header-from file; in the same-file refusal and in
// messages; past the old 260-character limit of Windows. Under wine this
// runs once per ANSI code page (see CMakeLists.txt), since the outcome
// must not depend on it; on Linux names are bytes and must stay bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "program_test.h"

namespace {

namespace fs = std::filesystem;

struct name_case {
    const char* what;
    std::string name;  // UTF-8
};

const std::vector<name_case> names = {
    {"Japanese", "サンプル"},
    {"Cyrillic", "Пример"},
    {"Greek", "δείγμα"},
    {"emoji outside the BMP, and a space", "🎮 game"},
    {"combining accent", "cafe\xCC\x81"},
    // Characters code page 1252 puts at 80, 89 and 9C.
    {"code page 1252's 80-9F", "€‰œ"},
    {"spaces", "with  two spaces"},
};

bytes content() {
    bytes b = ascii("some text, some text, some text, and more of it\n");
    for (int k = 0; k < 200; ++k) b.push_back(static_cast<std::uint8_t>(k * 13));
    return b;
}

class file_names : public program_test {
protected:
    file_names() : program_test("QUIB_PROGRAM") {}

    run_result pack(const std::vector<std::string>& args) {
        run_result r = run_program("QUIB_PACK_PROGRAM", args, dir_);
        r.err = strip_cr(r.err);
        return r;
    }
    static std::string strip_cr(std::string s) {
        if (programs_are_windows()) s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
        return s;
    }
};

TEST_F(file_names, every_name_round_trips_through_both_programs) {
    const bytes original = content();
    for (const auto& c : names) {
        SCOPED_TRACE(c.what);
        const std::string n = c.name;
        write(n + ".txt", original);
        // Derived names: "x.txt" packs to "x.txt.kd", which unpacks to "x.txt.kd.bin".
        expect_success(pack({n + ".txt"}));
        expect_success(run({n + ".txt.kd"}));
        EXPECT_EQ(read(n + ".txt.kd.bin"), original);
        // Given names, and the header taken from a file of such a name.
        expect_success(pack({"--header-from", n + ".txt.kd", n + ".txt", n + " 2.kd"}));
        expect_success(run({n + " 2.kd", n + ".out"}));
        EXPECT_EQ(read(n + ".out"), original);
    }
}

TEST_F(file_names, same_file_is_refused_and_missing_file_named_as_typed) {
    for (const auto& c : names) {
        SCOPED_TRACE(c.what);
        const std::string n = c.name;
        write(n + ".txt", content());
        expect_success(pack({n + ".txt"}));
        const auto packed = read(n + ".txt.kd");
        expect_failure(run({n + ".txt.kd", n + ".txt.kd"}), "Output file is the input file: " + n + ".txt.kd\n");
        EXPECT_EQ(read(n + ".txt.kd"), packed);
        const run_result r = pack({n + ".txt", n + ".txt"});
        EXPECT_EQ(r.err, "Output file is the input file: " + n + ".txt\n");
        EXPECT_EQ(read(n + ".txt"), content());
        // stderr is a pipe here: the message arrives as UTF-8 bytes.
        expect_failure(run({n + ".missing"}), "Can't open file: " + n + ".missing\n");
    }
}

// Three directories of 100 characters: the path to the file is past 300.
TEST_F(file_names, paths_longer_than_260_characters_open) {
    const std::string part(100, 'd');
    fs::create_directories(path(part + "/" + part + "/" + part));
    const std::string separator = programs_are_windows() ? "\\" : "/";
    const std::string relative = part + separator + part + separator + part + separator + "x.txt";
    write(part + "/" + part + "/" + part + "/x.txt", content());
    expect_success(pack({relative}));
    expect_success(run({relative + ".kd"}));
    EXPECT_EQ(read(part + "/" + part + "/" + part + "/x.txt.kd.bin"), content());

    // The same file named from the root, the way each system spells it
    // (wine shows the Linux root as drive Z:), and with / mixed in.
    std::string absolute = (dir_ / part / part / part / "x.txt").string();
    if (programs_are_windows()) {
        std::replace(absolute.begin(), absolute.end(), '/', '\\');
        absolute = "Z:" + absolute;
    }
    expect_success(run({absolute + ".kd", absolute + ".again"}));
    EXPECT_EQ(read(part + "/" + part + "/" + part + "/x.txt.again"), content());
    expect_failure(run({absolute + ".kd", relative + ".kd"}), "Output file is the input file: " + relative + ".kd\n");
    if (programs_are_windows()) {
        const std::string mixed = part + "/" + part + "\\" + part + "/./x.txt";
        expect_success(run({mixed + ".kd", mixed + ".mixed"}));
        EXPECT_EQ(read(part + "/" + part + "/" + part + "/x.txt.mixed"), content());
    }
}

// A Linux name need not be UTF-8: the bytes FF FE go to the system and
// into the message unchanged.
TEST_F(file_names, linux_names_are_bytes) {
    if (programs_are_windows()) GTEST_SKIP() << "Linux names only";
    const std::string n = "\xFF\xFE";
    write(n, content());
    expect_success(pack({n}));
    expect_success(run({n + ".kd"}));
    EXPECT_EQ(read(n + ".kd.bin"), content());
    expect_failure(run({n + ".missing"}), "Can't open file: " + n + ".missing\n");
}

class console_probe : public program_test {
protected:
    console_probe() : program_test("QUIB_CONSOLE_PROBE") {}
};

// Only a console takes characters. Files, pipes and the null device take
// bytes: the null device counts as a terminal to _isatty, and a program
// that trusted that would send its message to the console interface and
// lose it.
TEST_F(console_probe, files_pipes_and_the_null_device_take_bytes) {
    const run_result r = run_program("QUIB_CONSOLE_PROBE", {"file.txt"}, dir_);
    EXPECT_EQ(r.status, 0);
    std::string out = r.out;
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    std::string expected = "bytes\nbytes\nbytes\n";
    if (programs_are_windows()) {
        // The code page of the locale this run asked for: the tests above
        // ran under it.
        const char* locale = std::getenv("LC_ALL");
        const std::string l = locale == nullptr ? "" : locale;
        if (l.rfind("ja_JP", 0) == 0) expected += "932\n";
        else if (l.rfind("en_US", 0) == 0) expected += "1252\n";
        else expected = out;  // no locale asked for: nothing to hold it to
    }
    EXPECT_EQ(out, expected);
}

}  // namespace
