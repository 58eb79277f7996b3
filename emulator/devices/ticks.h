// TICKS: the tick generators that pace the timers from clk_ref
// (RP2350 datasheet §8.5).
#pragma once

#include <array>
#include <functional>

#include "emulator/bus/register_block.h"

namespace veskar::emu {

// When a generator's ticks fall: at `phase + k * period` for every k with a
// time after the moment the schedule was taken.
struct TickSchedule {
    bool running = false;
    Picoseconds phase = 0;
    Picoseconds period = 0;
};

class Ticks final : public RegisterBlock {
public:
    static constexpr unsigned timer0 = 2; // RP2350 datasheet §8.5.2

    Ticks(DeviceHost &host, std::function<std::uint64_t()> clk_ref_hz);

    // Called after a generator's schedule changed.
    void on_change(std::function<void(unsigned)> callback) { changed_ = std::move(callback); }
    void clk_ref_changed();

    TickSchedule schedule(unsigned generator) const { return generators_[generator].schedule; }

    std::string_view name() const override { return "TICKS"; }
    std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override;
    std::string register_name(std::uint32_t offset) const override;

private:
    struct Generator {
        bool enabled = false;
        std::uint32_t cycles = 0;
        TickSchedule schedule;
    };
    void restart(unsigned generator);

    DeviceHost &host_;
    std::function<std::uint64_t()> clk_ref_hz_;
    std::function<void(unsigned)> changed_;
    static constexpr unsigned generator_count = 6;
    std::array<Generator, generator_count> generators_{};
};

} // namespace veskar::emu
