// TICKS: the tick generators that pace the timers from clk_ref
// (RP2350 datasheet §8.5).
#pragma once

#include <array>
#include <functional>

#include "emulator/bus/register_table.h"

namespace veskar::emu {

// TICKS' registers, by offset (RP2350 datasheet §8.5.2): generator n has
// CTRL, CYCLES and COUNT at these offsets plus n * generator_stride.
namespace ticks_reg {
enum Offset : std::uint32_t {
    ctrl = 0x0,
    cycles = 0x4,
    count = 0x8,
};
constexpr std::uint32_t generator_stride = 0xC;
} // namespace ticks_reg

// When a generator's ticks fall: at `phase + k * period` for every k with a
// time after the moment the schedule was taken.
struct TickSchedule {
    bool running = false;
    Picoseconds phase = 0;
    Picoseconds period = 0;
};

class Ticks final : public DeclaredRegisters<Ticks> {
public:
    static constexpr unsigned timer0 = 2; // RP2350 datasheet §8.5.2

    Ticks(DeviceContext &context, std::function<std::uint64_t()> clk_ref_hz);

    // Called after a generator's schedule changed.
    void on_change(std::function<void(unsigned)> callback) { changed_ = std::move(callback); }
    void clk_ref_changed();

    TickSchedule schedule(unsigned generator) const { return schedules_[generator]; }

    static std::span<const Register<Ticks>> register_table();
    std::string_view name() const override { return "TICKS"; }

private:
    bool enabled(unsigned generator) const;
    std::uint32_t cycles(unsigned generator) const;
    std::uint32_t control(unsigned generator) const;
    void control_written(const RegisterWrite &w);
    bool accept_cycles(const RegisterWrite &w);
    std::uint32_t count(unsigned generator) const;
    void restart(unsigned generator);

    DeviceContext &context_;
    std::function<std::uint64_t()> clk_ref_hz_;
    std::function<void(unsigned)> changed_;
    static constexpr unsigned generator_count = 6;
    std::array<TickSchedule, generator_count> schedules_{};
};

} // namespace veskar::emu
