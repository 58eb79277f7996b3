// XOSC: the 12 MHz crystal oscillator of a Pico 2 (RP2350 datasheet §8.2).
#pragma once

#include "clock_source.h"
#include "register_block.h"

namespace veskar::emu {

class Xosc final : public RegisterBlock, public ClockSource {
public:
    explicit Xosc(DeviceHost &host);

    void on_change(SourceChanged callback) { changed_ = std::move(callback); }

    std::uint64_t hz(Picoseconds now) const override;
    Picoseconds running_from() const override { return stable_at_; }

    std::string_view name() const override { return "XOSC"; }
    std::optional<std::uint32_t> read(std::uint32_t offset) override;
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override;
    NextChange next_read_change(std::uint32_t offset) override;

private:
    void write_ctrl(std::uint32_t ctrl);

    DeviceHost &host_;
    SourceChanged changed_;
    std::uint32_t ctrl_;
    std::uint32_t startup_;
    bool enabled_ = false;
    bool bad_write_ = false;
    Picoseconds stable_at_ = never;
};

} // namespace veskar::emu
