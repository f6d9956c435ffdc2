// SPDX-License-Identifier: MIT
// Random token streams built to reach every path of a decoder: literal
// runs, references of every distance (short, overlapping, far, 0, and
// some before the start), groups all of one kind.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

struct stream_shape {
    unsigned reference_percent;  // chance that a token is a reference
    unsigned max_short_units;    // references mostly 0..this many units back
    unsigned wild_percent;       // chance of a distance anywhere in 0..4095 units
};

// The shapes the decoder tests draw from, each reaching other paths.
inline constexpr stream_shape stream_shapes[] = {
    {10, 20, 0},    // text-like: mostly literals
    {50, 20, 2},    // mixed, some references before the start
    {90, 4, 0},     // runs: short overlapping copies
    {70, 4095, 0},  // far references
    {50, 20, 30},   // hostile
};

// A stream of roughly `tokens` tokens. References stay within the output
// produced so far except for the wild ones.
std::vector<std::uint8_t> random_stream(std::mt19937& rng, std::size_t tokens, const stream_shape& shape);
