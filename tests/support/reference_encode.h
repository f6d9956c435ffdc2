// SPDX-License-Identifier: MIT
// The encoder in its plainest form: one thread, one pass, the parse step
// of the library's match finder at each position in turn and each group
// written as it fills. The library's encoder (rounds, threads, a walk
// over matches found ahead) must give this stream byte for byte.
#pragma once

#include <cstdint>
#include <vector>

std::vector<std::uint8_t> reference_encode(const std::vector<std::uint8_t>& input);
