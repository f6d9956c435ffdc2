// SPDX-License-Identifier: MIT
// A plain greedy parse, the baseline for the optimal encoder: at each unit
// position take the match (if any) with the one most recent position that
// shares the next two units, as far as it goes. Same stream format.
#pragma once

#include <cstdint>
#include <vector>

std::vector<std::uint8_t> greedy_encode(const std::vector<std::uint8_t>& input);
