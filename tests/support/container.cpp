// SPDX-License-Identifier: MIT
#include "container.h"

#include <algorithm>

namespace {

void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace

std::vector<std::uint8_t> container(const container_fields& fields,
                                    const std::vector<std::uint8_t>& body) {
    // Every byte starts as padding, and the sizes and body then overwrite their own ranges, so
    // bytes 0-1 and 10-51 keep that value.
    std::vector<std::uint8_t> file(52 + body.size(), fields.padding);
    // Big-endian: a size of 0x01020304 puts 01 02 03 04 at offsets 2 to 5.
    put_be32(&file[2], fields.compressed_size);
    put_be32(&file[6], fields.uncompressed_size);
    std::copy(body.begin(), body.end(), file.begin() + 52);
    return file;
}

std::vector<std::uint8_t> container_for(const std::vector<std::uint8_t>& stream,
                                        std::uint32_t uncompressed_size) {
    // padding is left at its default of 0.
    return container({static_cast<std::uint32_t>(stream.size()), uncompressed_size}, stream);
}
