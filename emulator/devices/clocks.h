// CLOCKS: the clk_ref, clk_sys and clk_peri generators (RP2350 datasheet §8.1).
#pragma once

#include <functional>

#include "emulator/devices/clock_source.h"
#include "emulator/bus/register_table.h"
#include "emulator/time/stepping.h"

namespace veskar::emu {

// The CLOCKS registers the model has, by offset (RP2350 datasheet §8.1.7).
namespace clocks_reg {
enum Offset : std::uint32_t {
    clk_ref_ctrl = 0x30,
    clk_ref_div = 0x34,
    clk_ref_selected = 0x38,
    clk_sys_ctrl = 0x3C,
    clk_sys_div = 0x40,
    clk_sys_selected = 0x44,
    clk_peri_ctrl = 0x48,
    clk_peri_div = 0x4C,
    clk_sys_resus_ctrl = 0x84,
};
} // namespace clocks_reg

struct ClockSources {
    const ClockSource &rosc;
    const ClockSource &xosc;
    const ClockSource &pll_sys;
};

class Clocks final : public DeclaredRegisters<Clocks> {
public:
    Clocks(DeviceContext &context, Stepping stepping, ClockSources sources);

    // Called whenever a generator's output frequency may have changed.
    void on_change(std::function<void()> callback) { changed_ = std::move(callback); }
    // An oscillator or PLL started, stopped or changed speed.
    void source_changed();

    std::uint64_t clk_ref_hz() const { return ref_hz_; }
    std::uint64_t clk_sys_hz() const { return sys_hz_; }
    std::uint64_t clk_peri_hz() const { return peri_hz_; }

    static std::span<const Register<Clocks>> register_table();
    std::string_view name() const override { return "CLOCKS"; }

private:
    bool peri_enabled() const;
    std::uint64_t ref_source_hz(std::uint32_t ctrl, const char *&what) const;
    std::uint64_t sys_aux_hz(std::uint32_t ctrl, const char *&what) const;
    std::uint64_t peri_aux_hz(std::uint32_t ctrl) const;
    bool accept_ref_ctrl(const RegisterWrite &w);
    bool accept_ref_div(const RegisterWrite &w);
    void ref_div_written(const RegisterWrite &w);
    bool accept_sys_ctrl(const RegisterWrite &w);
    bool accept_sys_div(const RegisterWrite &w);
    bool accept_peri_ctrl(const RegisterWrite &w);
    void peri_ctrl_written(const RegisterWrite &w);
    bool accept_peri_div(const RegisterWrite &w);
    void generator_changed(const RegisterWrite &w);
    std::uint32_t ref_selected(unsigned) const;
    std::uint32_t sys_selected(unsigned) const;
    std::uint32_t peri_ctrl(unsigned) const;
    Picoseconds peri_settles(unsigned) const;
    void recompute();

    DeviceContext &context_;
    ClockSources sources_;
    std::function<void()> changed_;
    Picoseconds peri_settles_at_ = 0; // ENABLED follows ENABLE from then on
    std::uint64_t ref_hz_ = 0;
    std::uint64_t sys_hz_ = 0;
    std::uint64_t peri_hz_ = 0;
};

} // namespace veskar::emu
