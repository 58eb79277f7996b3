// The XIP cache in front of the flash (RP2350 datasheet §4.4.1): 16 KB, two
// ways, 8-byte lines, a hit in one cycle. Only its tags are modelled; the
// bytes come from the flash image, which the core cannot write.
#pragma once

#include <array>
#include <cstdint>

namespace veskar::emu {

class XipCache {
public:
    static constexpr std::uint32_t line_bytes = 8;
    static constexpr std::uint32_t ways = 2;
    static constexpr std::uint32_t sets = 1024; // address bits 12:3

    XipCache() { invalidate_all(); }

    // A cached access to this offset in the XIP space: true on a hit; a miss
    // allocates the line, evicting a random way if both are taken.
    bool access(std::uint32_t xip_offset);
    bool holds(std::uint32_t xip_offset) const;

    // What the boot ROM does on its flash boot path (§4.4.1.2).
    void invalidate_all();

    // Lines evicted since start: while it stays put, lines found resident
    // are still resident.
    std::uint64_t evictions() const { return evictions_; }

private:
    static constexpr std::uint32_t invalid = UINT32_MAX;
    std::array<std::array<std::uint32_t, ways>, sets> tags_{};
    std::uint64_t evictions_ = 0;
    // The hardware picks the victim at random; a fixed-seed generator keeps
    // runs repeatable.
    std::uint32_t random_ = 0x2545'F491;
};

} // namespace veskar::emu
