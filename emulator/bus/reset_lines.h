// Which blocks RESETS holds in reset, as the bus asks before every register
// access (RP2350 datasheet §7.5.3): one line per RESETS bit, driven by
// devices/resets.h whenever its RESET register changes. The lines are kept
// as a bit mask, so the bus's question costs a shift rather than a call.
#pragma once

#include <cstdint>

namespace veskar::emu {

class ResetLines {
public:
    // Whether the block on RESETS bit `bit` is held in reset now.
    bool held(unsigned bit) const { return ((held_ >> bit) & 1u) != 0; }

protected:
    ResetLines() = default;
    ~ResetLines() = default;
    // The bits of the blocks held in reset from now on.
    void drive(std::uint32_t held) { held_ = held; }

private:
    std::uint32_t held_ = 0;
};

} // namespace veskar::emu
