// Boot RAM (RP2350 datasheet §4.3): 1 KB of Secure-only SRAM on APB that the
// boot ROM keeps its state in, never executable.
//
// What the ROM leaves in it is not published: the datasheet says only that
// its first 256 bytes hold an XIP setup routine that restores the flash mode
// the ROM found (§5.2.7) and that the rest is the ROM's runtime state. The
// model holds a routine that returns at once (BX LR: the emulated flash never
// leaves that mode, so restoring it is nothing) and zeros elsewhere. A
// firmware that reads more meaning into boot RAM than that would not work on
// the chip either; the datasheet asks firmware to leave it alone.
#pragma once

#include <array>

#include "emulator/bus/register_block.h"

namespace veskar::emu {

class BootRam final : public RegisterBlock {
public:
    static constexpr std::uint32_t size = 1024;
    // The first half-word at entry: BX LR.
    static constexpr std::uint16_t xip_setup_return = 0x4770;

    BootRam();

    std::string_view name() const override { return "BOOTRAM"; }
    std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override;

private:
    std::array<std::uint32_t, size / 4> words_{};
};

} // namespace veskar::emu
