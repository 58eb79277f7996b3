// CLOCKS: the clk_ref, clk_sys and clk_peri generators (RP2350 datasheet §8.1).
#pragma once

#include <functional>

#include "emulator/devices/clock_source.h"
#include "emulator/bus/register_block.h"
#include "emulator/core/stepping.h"

namespace veskar::emu {

struct ClockSources {
    const ClockSource &rosc;
    const ClockSource &xosc;
    const ClockSource &pll_sys;
};

class Clocks final : public RegisterBlock {
public:
    Clocks(DeviceHost &host, Stepping stepping, ClockSources sources);

    // Called whenever a generator's output frequency may have changed.
    void on_change(std::function<void()> callback) { changed_ = std::move(callback); }
    // An oscillator or PLL started, stopped or changed speed.
    void source_changed();

    std::uint64_t clk_ref_hz() const { return ref_hz_; }
    std::uint64_t clk_sys_hz() const { return sys_hz_; }
    std::uint64_t clk_peri_hz() const { return peri_hz_; }

    std::string_view name() const override { return "CLOCKS"; }
    std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override;
    Picoseconds next_read_change(std::uint32_t offset) override;

private:
    std::span<const RegisterName> registers() const override;
    bool peri_enabled() const;
    std::uint64_t ref_source_hz(std::uint32_t ctrl, const char *&what) const;
    std::uint64_t sys_aux_hz(std::uint32_t ctrl, const char *&what) const;
    std::uint64_t peri_aux_hz(std::uint32_t ctrl) const;
    void write_ref_ctrl(std::uint32_t ctrl);
    void write_sys_ctrl(std::uint32_t ctrl);
    void write_peri_ctrl(std::uint32_t ctrl);
    void recompute();

    DeviceHost &host_;
    ClockSources sources_;
    std::function<void()> changed_;
    std::uint32_t ref_ctrl_;
    std::uint32_t ref_div_;
    std::uint32_t sys_ctrl_;
    std::uint32_t sys_div_;
    std::uint32_t peri_ctrl_;
    std::uint32_t peri_div_;
    std::uint32_t resus_ctrl_;
    Picoseconds peri_settles_at_ = 0; // ENABLED follows ENABLE from then on
    std::uint64_t ref_hz_ = 0;
    std::uint64_t sys_hz_ = 0;
    std::uint64_t peri_hz_ = 0;
};

} // namespace veskar::emu
