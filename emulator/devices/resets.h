// RESETS: holds blocks in reset and releases them (RP2350 datasheet §7.5.3).
#pragma once

#include <array>
#include <cstdint>

#include "emulator/bus/register_table.h"
#include "emulator/bus/reset_lines.h"

namespace veskar::emu {

// RESETS' registers, by offset (RP2350 datasheet §7.5.3).
namespace resets_reg {
enum Offset : std::uint32_t {
    reset = 0x0,
    wdsel = 0x4,
    reset_done = 0x8,
};
} // namespace resets_reg

// RP2350 datasheet §7.5.3: bit numbers in RESET, WDSEL and RESET_DONE.
namespace reset_bit {
constexpr unsigned io_bank0 = 6;
constexpr unsigned io_qspi = 7;
constexpr unsigned pads_bank0 = 9;
constexpr unsigned pads_qspi = 10;
constexpr unsigned pll_sys = 14;
constexpr unsigned timer0 = 23;
constexpr unsigned uart0 = 26;
constexpr unsigned count = 29;
} // namespace reset_bit

class Resets final : public DeclaredRegisters<Resets>, public ResetLines {
public:
    explicit Resets(DeviceContext &context);

    void attach(unsigned bit, RegisterBlock &block);
    // The attached blocks the boot ROM let go of left reset at `at`.
    void released_by_boot_rom(Picoseconds at);

    static std::span<const Register<Resets>> register_table();
    std::string_view name() const override { return "RESETS"; }

private:
    std::uint32_t reset_done(unsigned) const;
    bool accept_reset(const RegisterWrite &w);
    void reset_written(const RegisterWrite &w);

    DeviceContext &context_;
    std::array<RegisterBlock *, reset_bit::count> blocks_{};
};

} // namespace veskar::emu
