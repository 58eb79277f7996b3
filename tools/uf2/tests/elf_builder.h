// Small ELF32 files made to order: the well-formed ones an image has and
// the broken ones a writer must refuse.
#pragma once

#include <cstdint>
#include <vector>

namespace uf2_test {

struct Segment {
    std::uint32_t physical_address;
    std::vector<std::uint8_t> bytes;
    std::uint32_t extra_memory = 0; // .bss-like tail: in memory, not in the file
};

// ELF class/encoding/machine default to what the RP2350 image has (32-bit,
// little-endian, Arm); a test changes one to see it refused.
struct ElfRecipe {
    std::uint8_t elf_class = 1;
    std::uint8_t data_encoding = 1;
    std::uint16_t machine = 40;
    std::vector<Segment> segments;
};

std::vector<std::uint8_t> build_elf(const ElfRecipe &recipe);

// Bytes 0, 1, 2, ... (mod 251, so pages never repeat by accident).
std::vector<std::uint8_t> counting_bytes(std::size_t count, std::uint8_t first = 0);

} // namespace uf2_test
