// SPDX-License-Identifier: MIT
// A fresh directory under the system's temp dir, removed afterwards, and
// small helpers for the files in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using bytes = std::vector<std::uint8_t>;

class scratch_test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path path(const std::string& name) const { return dir_ / name; }
    void write(const std::string& name, const bytes& content) const;
    // The file's bytes, or nothing if it does not exist.
    std::optional<bytes> read(const std::string& name) const;
    // Names of everything in the directory, sorted.
    std::vector<std::string> listing() const;

    std::filesystem::path dir_;
};

bytes ascii(const std::string& text);
