// PLL_SYS: multiplies the crystal up to the system clock (RP2350 datasheet §8.6).
#pragma once

#include "emulator/devices/clock_source.h"
#include "emulator/bus/register_table.h"
#include "emulator/devices/resets.h"

namespace veskar::emu {

// PLL_SYS's registers the model has, by offset (RP2350 datasheet §8.6.5).
namespace pll_reg {
enum Offset : std::uint32_t {
    cs = 0x00,
    pwr = 0x04,
    fbdiv_int = 0x08,
    prim = 0x0C,
};
} // namespace pll_reg

class Pll final : public DeclaredRegisters<Pll>, public ClockSource {
public:
    Pll(DeviceContext &context, const ClockSource &reference);

    void on_change(SourceChanged callback) { changed_ = std::move(callback); }
    // The reference clock started or stopped.
    void reference_changed();

    std::uint64_t hz(Picoseconds now) const override;
    Picoseconds running_from() const override;

    static std::span<const Register<Pll>> register_table();
    std::string_view name() const override { return "PLL_SYS"; }

    void enter_reset(Picoseconds now) override;

private:
    std::uint32_t cs() const;
    std::uint32_t pwr() const;
    std::uint32_t control_status(unsigned) const;
    Picoseconds next_lock(unsigned) const;
    void divider_written(const RegisterWrite &w);
    void power_written(const RegisterWrite &w);
    void output_written(const RegisterWrite &w);
    std::uint64_t vco_hz() const;
    bool locked(Picoseconds now) const { return now >= lock_at_; }
    void relock();

    DeviceContext &context_;
    const ClockSource &reference_;
    SourceChanged changed_;
    Picoseconds lock_at_ = never;
};

} // namespace veskar::emu
