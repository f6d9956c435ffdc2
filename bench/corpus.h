// SPDX-License-Identifier: MIT
// The benchmark corpus, generated the same way at every start from fixed
// seeds: nothing large is stored in the repository.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct corpus_entry {
    std::string name;
    std::vector<std::uint8_t> data;
};

// text, binary, tiles, random, runs; each about size bytes.
std::vector<corpus_entry> make_corpus(std::size_t size);

// The extremes of repetition, size bytes each: one byte over and over, and
// periods of 2 and 3 bytes (the last overlaps every copy across units).
std::vector<corpus_entry> make_degenerate_corpus(std::size_t size);

// Real files of this machine, size bytes of each kind that it has:
// "man" (the manual pages under /usr/share/man, decompressed), "exec" (ELF
// executables under /usr/bin), "headers" (C and C++ headers under
// /usr/include) and "libs" (ELF shared libraries under /usr/lib), each the
// files in name order, concatenated.
std::vector<corpus_entry> make_real_corpus(std::size_t size);
