// SPDX-License-Identifier: MIT
// Handing output to a caller's quib_out_buffer, for the resumable forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "quib/lzss.h"

namespace quib_out_piece {

// Copies as much of from[0, available) as out has room for, moves out.pos
// past it, and returns the count.
inline std::size_t copy_out(const std::uint8_t* from, std::size_t available, quib_out_buffer& out) {
    const std::size_t room = out.size - out.pos;
    const std::size_t count = available < room ? available : room;
    if (count == 0) return 0;  // out.dst may be null then
    std::memcpy(out.dst + out.pos, from, count);
    out.pos += count;
    return count;
}

}  // namespace quib_out_piece
