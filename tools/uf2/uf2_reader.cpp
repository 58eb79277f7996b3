#include "uf2_reader.h"

#include <string>

#include "uf2_writer.h"

namespace uf2 {
namespace {

std::uint32_t get_u32(std::span<const std::uint8_t> block, std::size_t at)
{
    return static_cast<std::uint32_t>(block[at]) | static_cast<std::uint32_t>(block[at + 1]) << 8 |
           static_cast<std::uint32_t>(block[at + 2]) << 16 | static_cast<std::uint32_t>(block[at + 3]) << 24;
}

} // namespace

bool has_uf2_magic(std::span<const std::uint8_t> file)
{
    return file.size() >= 8 && get_u32(file, 0) == magic_start0 && get_u32(file, 4) == magic_start1;
}

std::vector<Uf2Block> parse_uf2(std::span<const std::uint8_t> file)
{
    if (file.size() % block_size != 0)
        throw Uf2Error("size " + std::to_string(file.size()) + " is not a multiple of 512 bytes, the block size");
    std::vector<Uf2Block> blocks;
    for (std::size_t at = 0; at < file.size(); at += block_size) {
        const auto block = file.subspan(at, block_size);
        const std::string where = "block at offset " + std::to_string(at);
        if (get_u32(block, 0) != magic_start0 || get_u32(block, 4) != magic_start1 ||
            get_u32(block, block_size - 4) != magic_end)
            throw Uf2Error(where + ": bad magic");
        const std::uint32_t size = get_u32(block, 16);
        if (size > data_area_size)
            throw Uf2Error(where + ": payload of " + std::to_string(size) + " bytes");
        Uf2Block decoded;
        decoded.flags = get_u32(block, 8);
        decoded.target_address = get_u32(block, 12);
        decoded.block_number = get_u32(block, 20);
        decoded.block_count = get_u32(block, 24);
        decoded.family_id = get_u32(block, 28);
        decoded.payload.assign(block.begin() + 32, block.begin() + 32 + size);
        blocks.push_back(std::move(decoded));
    }
    return blocks;
}

} // namespace uf2
