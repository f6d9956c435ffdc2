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
