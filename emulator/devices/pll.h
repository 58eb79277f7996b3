// PLL_SYS: multiplies the crystal up to the system clock (RP2350 datasheet §8.6).
#pragma once

#include "emulator/devices/clock_source.h"
#include "emulator/bus/register_block.h"
#include "emulator/devices/resets.h"

namespace veskar::emu {

class Pll final : public RegisterBlock, public ClockSource {
public:
    Pll(DeviceHost &host, const ClockSource &reference);

    void on_change(SourceChanged callback) { changed_ = std::move(callback); }
    // The reference clock started or stopped.
    void reference_changed();

    std::uint64_t hz(Picoseconds now) const override;
    Picoseconds running_from() const override;

    std::string_view name() const override { return "PLL_SYS"; }
    std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override;
    Picoseconds next_read_change(std::uint32_t offset) override;

    void enter_reset(Picoseconds now) override;

private:
    void reset_registers();
    std::span<const RegisterName> registers() const override;
    std::uint64_t vco_hz() const;
    bool locked(Picoseconds now) const { return now >= lock_at_; }
    void relock();

    DeviceHost &host_;
    const ClockSource &reference_;
    SourceChanged changed_;
    std::uint32_t cs_;
    std::uint32_t pwr_;
    std::uint32_t fbdiv_;
    std::uint32_t prim_;
    bool lock_lost_ = false;
    Picoseconds lock_at_ = never;
};

} // namespace veskar::emu
