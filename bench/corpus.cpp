// SPDX-License-Identifier: MIT
#include "corpus.h"

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <cstring>
#include <string>

namespace {

using bytes = std::vector<std::uint8_t>;

// Words drawn with a skewed frequency, in sentences and lines, like prose.
bytes text_like(std::size_t size, std::mt19937& rng) {
    // The vocabulary is fixed before any prose is written: 2000 words of 2 to 9 letters, and a
    // word may occur in it twice.
    std::vector<std::string> words;
    const char* letters = "etaoinshrdlucmfwypvbgkjqxz";
    for (int w = 0; w < 2000; ++w) {
        std::string word;
        const int length = 2 + static_cast<int>(rng() % 8);
        // The smaller of two draws favours the front of letters: index 0 comes up in 51 of 676
        // cases, index 25 in just one. The order in which the two arguments are evaluated does not
        // matter, since min is symmetric.
        for (int k = 0; k < length; ++k) word += letters[std::min<unsigned>(rng() % 26, rng() % 26)];
        words.push_back(word);
    }
    bytes out;
    std::size_t line = 0;
    while (out.size() < size) {
        // Squaring a uniform number favours the first words, as in real text.
        const double u = std::uniform_real_distribution<double>(0, 1)(rng);
        // u is cubed, so half of the draws land in the first eighth of the list: u = 0.5 gives
        // 0.125 * 2000, word 250.
        const std::string& word = words[static_cast<std::size_t>(u * u * u * words.size())];
        out.insert(out.end(), word.begin(), word.end());
        line += word.size() + 1;
        const unsigned r = rng() % 16;
        out.push_back(r == 0 ? '.' : r == 1 ? ',' : ' ');
        // The break comes after the word that passes 70, so words stay whole and a line holds at
        // most 80 characters with its separators.
        if (line > 70) {
            out.push_back('\n');
            line = 0;
        }
    }
    // The loop stops at or just past size; the cut makes the length exact, if need be within a
    // word.
    out.resize(size);
    return out;
}

// Code-like: a few hundred "instruction" sequences reused with small
// changes, little-endian addresses and small constants, zero padding.
bytes binary_like(std::size_t size, std::mt19937& rng) {
    std::vector<bytes> snippets;
    for (int s = 0; s < 300; ++s) {
        bytes snippet;
        const int length = 4 + static_cast<int>(rng() % 28);
        for (int k = 0; k < length; ++k) {
            const unsigned r = rng() % 4;
            // About a quarter of the bytes are zero, a quarter 0xFF and the rest random.
            snippet.push_back(static_cast<std::uint8_t>(r == 0 ? 0 : r == 1 ? 0xFF : rng()));
        }
        snippets.push_back(snippet);
    }
    bytes out;
    std::uint32_t address = 0x401000;
    while (out.size() < size) {
        // Six draws in ten repeat a snippet, two write an address, one a run of zeros and one a
        // single random byte that breaks up the repeats.
        const unsigned r = rng() % 10;
        if (r < 6) {
            const bytes& s = snippets[rng() % snippets.size()];
            out.insert(out.end(), s.begin(), s.end());
        } else if (r < 8) {
            // Steps of at most 255 leave the upper bytes of successive addresses mostly equal. The
            // low byte goes first: 0x401020 is written as 20 10 40 00.
            address += rng() % 256;
            for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(address >> (8 * k)));
        } else if (r < 9) {
            out.insert(out.end(), 2 + rng() % 14, 0);
        } else {
            out.push_back(static_cast<std::uint8_t>(rng()));
        }
    }
    out.resize(size);
    return out;
}

// Graphics-like: 32-byte tiles (8x8 pixels, 4 bits each) from a small set,
// many repeated whole, some flipped or recoloured, laid out in maps.
bytes tile_like(std::size_t size, std::mt19937& rng) {
    std::vector<bytes> tiles;
    for (int t = 0; t < 64; ++t) {
        bytes tile(32);
        const std::uint8_t a = static_cast<std::uint8_t>(rng() % 16);
        const std::uint8_t b = static_cast<std::uint8_t>(rng() % 16);
        for (int row = 0; row < 8; ++row) {
            for (int col = 0; col < 4; ++col) {
                // The random draw happens only off the top row and left column, for 21 of the 32
                // bytes, so reordering this test would change all data generated after it.
                const bool edge = row == 0 || col == 0 || (rng() % 8 == 0);
                const std::uint8_t pixel = edge ? b : a;
                // Both pixels of a byte get the same colour: 5 becomes 0x55.
                tile[row * 4 + col] = static_cast<std::uint8_t>(pixel << 4 | pixel);
            }
        }
        tiles.push_back(tile);
    }
    bytes out;
    while (out.size() < size) {
        // A copy is taken, so the changes below leave the set of tiles as it was. Low indices are
        // favoured, as with the letters above.
        bytes tile = tiles[std::min<unsigned>(rng() % 64, rng() % 64)];
        // Since the two halves of each byte are equal, reversing the bytes turns the picture by
        // 180 degrees.
        if (rng() % 8 == 0) std::reverse(tile.begin(), tile.end());
        // Flips the lowest bit of both pixels in one byte, such as 0x55 to 0x44, leaving a near
        // match instead of a whole one.
        if (rng() % 16 == 0) tile[rng() % 32] ^= 0x11;
        const int repeats = rng() % 4 == 0 ? 1 + static_cast<int>(rng() % 8) : 1;
        for (int k = 0; k < repeats; ++k) out.insert(out.end(), tile.begin(), tile.end());
    }
    out.resize(size);
    return out;
}

bytes random_bytes(std::size_t size, std::mt19937& rng) {
    bytes out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// Long runs of one byte or of a short pattern, the overlapping-copy case.
bytes long_runs(std::size_t size, std::mt19937& rng) {
    bytes out;
    while (out.size() < size) {
        const std::size_t period = 1 + rng() % 6;
        bytes pattern(period);
        for (auto& b : pattern) b = static_cast<std::uint8_t>(rng());
        // From 200 to 5199 bytes, not rounded to the period, so a run may end partway through its
        // pattern.
        const std::size_t length = 200 + rng() % 5000;
        for (std::size_t k = 0; k < length; ++k) out.push_back(pattern[k % period]);
    }
    out.resize(size);
    return out;
}

}  // namespace

std::vector<corpus_entry> make_corpus(std::size_t size) {
    // One generator feeds all five kinds in turn, so the order of the calls below is part of the
    // data: one more draw in text_like, or another size, changes every kind after it.
    std::mt19937 rng(20261218);
    std::vector<corpus_entry> corpus;
    corpus.push_back({"text", text_like(size, rng)});
    corpus.push_back({"binary", binary_like(size, rng)});
    corpus.push_back({"tiles", tile_like(size, rng)});
    corpus.push_back({"random", random_bytes(size, rng)});
    corpus.push_back({"runs", long_runs(size, rng)});
    return corpus;
}

std::vector<corpus_entry> make_degenerate_corpus(std::size_t size) {
    std::vector<corpus_entry> corpus;
    for (const std::size_t period : {1, 2, 3}) {
        bytes data(size);
        for (std::size_t k = 0; k < size; ++k) data[k] = static_cast<std::uint8_t>('a' + k % period);
        corpus.push_back({period == 1 ? "one-byte" : "period-" + std::to_string(period), data});
    }
    return corpus;
}

namespace {

namespace fs = std::filesystem;

// Appends the file at path to out (decompressed when it ends in .gz).
void append_file(const fs::path& path, bytes& out) {
    if (path.extension() == ".gz") {
        gzFile file = gzopen(path.c_str(), "rb");
        if (file == nullptr) return;
        char buffer[1 << 16];
        // gzread returns 0 at the end and -1 on an error. Both end the loop, and what was unpacked
        // before an error stays in out.
        int n;
        while ((n = gzread(file, buffer, sizeof buffer)) > 0) out.insert(out.end(), buffer, buffer + n);
        gzclose(file);
        return;
    }
    std::ifstream file(path, std::ios::binary);
    out.insert(out.end(), std::istreambuf_iterator<char>(file), {});
}

bool is_elf(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    char magic[4] = {};
    file.read(magic, 4);
    // A failed open or a file shorter than four bytes leaves the stream in a failed state and
    // counts as not ELF. The literal is split because E is a hex digit and would otherwise be read
    // into the \x7f escape.
    return file && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
}

template <typename Accept>
bytes gather(const char* root, std::size_t size, Accept accept) {
    std::vector<fs::path> paths;
    std::error_code error;
    // With the error_code forms a missing root yields an empty list instead of an exception, and a
    // failure midway keeps the paths found so far.
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
         it != end; it.increment(error)) {
        if (error) break;
        // is_regular_file follows links, hence the separate link test, which keeps a linked file
        // from being taken twice. accept comes last because it may open the file.
        if (it->is_regular_file(error) && !it->is_symlink(error) && accept(it->path())) {
            paths.push_back(it->path());
        }
    }
    // Directory order is unspecified; sorting makes the same set of files give the same bytes.
    std::sort(paths.begin(), paths.end());
    bytes out;
    for (const auto& path : paths) {
        // Files are appended whole until size is reached, and the excess is cut below. A tree with
        // too little data gives a shorter result.
        if (out.size() >= size) break;
        append_file(path, out);
    }
    if (out.size() > size) out.resize(size);
    return out;
}

}  // namespace

std::vector<corpus_entry> make_real_corpus(std::size_t size) {
    std::vector<corpus_entry> corpus;
    auto add = [&](const char* name, bytes data) {
        // A kind with no data on this machine is left out, so callers may get anywhere from no
        // entries to four.
        if (!data.empty()) corpus.push_back({name, std::move(data)});
    };
    add("man", gather("/usr/share/man", size, [](const fs::path&) { return true; }));
    add("exec", gather("/usr/bin", size, is_elf));
    add("headers", gather("/usr/include", size, [](const fs::path& p) {
            return p.extension() == ".h" || p.extension() == ".hpp";
        }));
    add("libs", gather("/usr/lib", size, [](const fs::path& p) {
            // Matching .so anywhere in the name admits versioned names such as libx.so.6, and the
            // ELF test then drops text files with such names.
            return p.filename().string().find(".so") != std::string::npos && is_elf(p);
        }));
    return corpus;
}
