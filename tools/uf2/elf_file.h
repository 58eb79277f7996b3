// Reading the parts of a 32-bit little-endian Arm ELF executable that an
// image tool needs: what gets loaded where, and the symbol table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace uf2 {

// Everything wrong with an input file: the message says what and where.
class ElfError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bytes of one loadable segment, at the address they are stored at (the
// physical address: where .data's initial values live in flash, for example).
struct LoadSegment {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
};

struct ElfSymbol {
    std::string name;
    std::uint32_t value = 0;
    std::uint32_t size = 0;
};

struct ElfImage {
    std::uint32_t entry = 0;
    std::vector<LoadSegment> segments; // sorted by address, empty ones left out
    std::vector<ElfSymbol> symbols;    // empty when the file has no symbol table
};

// True when the file opens with the ELF magic; parse_elf may still refuse it.
bool has_elf_magic(std::span<const std::uint8_t> file);

// Throws ElfError unless `file` is a well-formed 32-bit little-endian Arm
// executable whose headers and segments all lie inside it.
ElfImage parse_elf(std::span<const std::uint8_t> file);

// Reads a whole file; throws ElfError when it cannot be read.
std::vector<std::uint8_t> read_binary_file(const std::filesystem::path &path);

} // namespace uf2
