#include "elf_builder.h"

namespace uf2_test {
namespace {

void put16(std::vector<std::uint8_t> &out, std::size_t at, std::uint16_t value)
{
    out[at] = static_cast<std::uint8_t>(value);
    out[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::vector<std::uint8_t> &out, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

constexpr std::size_t header_size = 52;
constexpr std::size_t program_header_size = 32;

} // namespace

std::vector<std::uint8_t> build_elf(const ElfRecipe &recipe)
{
    const std::size_t headers_end = header_size + program_header_size * recipe.segments.size();
    std::vector<std::uint8_t> out(headers_end, 0);
    out[0] = 0x7F;
    out[1] = 'E';
    out[2] = 'L';
    out[3] = 'F';
    out[4] = recipe.elf_class;
    out[5] = recipe.data_encoding;
    out[6] = 1; // EV_CURRENT
    put16(out, 16, 2); // ET_EXEC
    put16(out, 18, recipe.machine);
    put32(out, 20, 1);
    put32(out, 24, recipe.segments.empty() ? 0 : recipe.segments.front().physical_address | 1);
    put32(out, 28, header_size);
    put16(out, 40, header_size);
    put16(out, 42, program_header_size);
    put16(out, 44, static_cast<std::uint16_t>(recipe.segments.size()));

    for (std::size_t i = 0; i < recipe.segments.size(); ++i) {
        const Segment &segment = recipe.segments[i];
        const std::size_t at = header_size + i * program_header_size;
        const std::size_t offset = out.size();
        put32(out, at, 1); // PT_LOAD
        put32(out, at + 4, static_cast<std::uint32_t>(offset));
        put32(out, at + 8, segment.physical_address);
        put32(out, at + 12, segment.physical_address);
        put32(out, at + 16, static_cast<std::uint32_t>(segment.bytes.size()));
        put32(out, at + 20, static_cast<std::uint32_t>(segment.bytes.size() + segment.extra_memory));
        put32(out, at + 24, 5);
        put32(out, at + 28, 4);
        out.insert(out.end(), segment.bytes.begin(), segment.bytes.end());
    }
    return out;
}

std::vector<std::uint8_t> counting_bytes(std::size_t count, std::uint8_t first)
{
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>((first + i) % 251);
    return bytes;
}

} // namespace uf2_test
