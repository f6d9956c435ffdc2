// SPDX-License-Identifier: MIT
#include "scratch.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>

// Each test works in its own directory: SetUp creates it and records it in dir_, which the other
// methods build on until TearDown deletes the tree.
void scratch_test::SetUp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quib-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern must be writable and names the real directory
    // only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
}

void scratch_test::TearDown() {
    std::error_code ignored;
    // With the error_code overload, a failed removal does not throw or fail the test.
    std::filesystem::remove_all(dir_, ignored);
}

void scratch_test::write(const std::string& name, const bytes& content) const {
    std::ofstream file(path(name), std::ios::binary);
    file.write(reinterpret_cast<const char*>(content.data()),
               static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(file.good());
}

std::optional<bytes> scratch_test::read(const std::string& name) const {
    std::ifstream file(path(name), std::ios::binary);
    if (!file) return std::nullopt;
    // An empty file gives an empty vector, distinct from nullopt.
    return bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string> scratch_test::listing() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        names.push_back(entry.path().filename().string());
    }
    // directory_iterator promises no order.
    std::sort(names.begin(), names.end());
    return names;
}

bytes ascii(const std::string& text) { return bytes(text.begin(), text.end()); }
