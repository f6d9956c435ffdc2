// SPDX-License-Identifier: MIT
// The programs' one allocation routine.
#pragma once

#include <cstddef>

// Returns size zero-filled bytes, never null: when the heap cannot supply
// them it prints "Allocation of 0x<size in hex> bytes failed" and ends the
// process with status 1. A request for 0 bytes returns a usable pointer.
// Release with std::free.
void* alloc_zeroed(std::size_t size);
