// Decoding a UF2 file back into its blocks, to check what a writer made.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace uf2 {

class Uf2Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Uf2Block {
    std::uint32_t flags = 0;
    std::uint32_t target_address = 0;
    std::uint32_t block_number = 0;
    std::uint32_t block_count = 0;
    std::uint32_t family_id = 0;
    std::vector<std::uint8_t> payload; // the payload-size bytes only
};

// True when the file opens with a UF2 block's two start magics; the rest
// of it may still be damaged.
bool has_uf2_magic(std::span<const std::uint8_t> file);

// Throws Uf2Error for a size that is not whole blocks, a wrong magic, or a
// payload size that does not fit the block.
std::vector<Uf2Block> parse_uf2(std::span<const std::uint8_t> file);

} // namespace uf2
