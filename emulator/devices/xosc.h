// XOSC: the crystal oscillator (RP2350 datasheet §8.2); the board chooses
// the crystal.
#pragma once

#include "emulator/devices/clock_source.h"
#include "emulator/bus/register_block.h"

namespace veskar::emu {

class Xosc final : public RegisterBlock, public ClockSource {
public:
    // `crystal_hz`: what the board fits between XIN and XOUT.
    Xosc(DeviceHost &host, std::uint64_t crystal_hz);

    void on_change(SourceChanged callback) { changed_ = std::move(callback); }

    std::uint64_t hz(Picoseconds now) const override;
    Picoseconds running_from() const override { return stable_at_; }

    std::string_view name() const override { return "XOSC"; }
    std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override;
    Picoseconds next_read_change(std::uint32_t offset) override;

private:
    std::span<const RegisterName> registers() const override;
    void write_ctrl(std::uint32_t ctrl);

    DeviceHost &host_;
    std::uint64_t crystal_hz_;
    SourceChanged changed_;
    std::uint32_t ctrl_;
    std::uint32_t startup_;
    bool enabled_ = false;
    bool bad_write_ = false;
    Picoseconds stable_at_ = never;
};

} // namespace veskar::emu
