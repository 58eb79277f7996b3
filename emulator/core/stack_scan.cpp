#include "emulator/core/stack_scan.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "emulator/image/address_map.h"

namespace veskar::emu {

namespace {

// A run of this many untouched bytes ends the scan: the stack is contiguous
// apart from locals that were never written.
constexpr std::uint32_t stack_scan_gap = 1024;
// The scan reads RAM in pieces this large, from the initial SP down.
constexpr std::uint32_t stack_scan_chunk = 256;

} // namespace

// Scans down from the initial SP, a small piece at a time, for the deepest
// word the program wrote; it stops at the first gap of untouched paint long
// enough to end any stack.
std::uint32_t stack_high_water(std::uint32_t initial_sp,
                               const std::function<bool(std::uint32_t, std::span<std::uint8_t>)> &read)
{
    if (initial_sp <= address::sram_base || initial_sp > address::sram_end)
        return 0;
    std::uint32_t deepest = initial_sp, untouched = 0;
    std::array<std::uint32_t, stack_scan_chunk / 4> words{};
    std::array<std::uint8_t, stack_scan_chunk> bytes_read{};
    for (std::uint32_t top = initial_sp; top > address::sram_base && untouched < stack_scan_gap;) {
        const std::uint32_t bytes = std::min(stack_scan_chunk, top - address::sram_base) & ~3u;
        if (bytes == 0)
            break;
        const std::uint32_t from = top - bytes;
        read(from, std::span(bytes_read).first(bytes));
        std::memcpy(words.data(), bytes_read.data(), bytes);
        for (std::size_t i = bytes / 4; i-- > 0 && untouched < stack_scan_gap;) {
            if (words[i] != stack_paint) {
                deepest = from + static_cast<std::uint32_t>(i) * 4;
                untouched = 0;
            } else {
                untouched += 4;
            }
        }
        top = from;
    }
    return initial_sp - deepest;
}

} // namespace veskar::emu
