// XOSC: the crystal oscillator (RP2350 datasheet §8.2); the board chooses
// the crystal.
#pragma once

#include "emulator/devices/clock_source.h"
#include "emulator/bus/register_table.h"

namespace veskar::emu {

// XOSC's registers the model has, by offset (RP2350 datasheet §8.2.8).
namespace xosc_reg {
enum Offset : std::uint32_t {
    ctrl = 0x00,
    status = 0x04,
    startup = 0x0C,
};
} // namespace xosc_reg

class Xosc final : public DeclaredRegisters<Xosc>, public ClockSource {
public:
    // `crystal_hz`: what the board fits between XIN and XOUT.
    Xosc(DeviceContext &context, std::uint64_t crystal_hz);

    void on_change(SourceChanged callback) { changed_ = std::move(callback); }

    std::uint64_t hz(Picoseconds now) const override;
    Picoseconds running_from() const override { return stable_at_; }

    static std::span<const Register<Xosc>> register_table();
    std::string_view name() const override { return "XOSC"; }

private:
    bool enabled() const;
    std::uint32_t status(unsigned) const;
    Picoseconds next_status_change(unsigned) const;
    void bad_write();
    void control_written(const RegisterWrite &w);
    void write_ctrl(std::uint32_t ctrl);

    DeviceContext &context_;
    std::uint64_t crystal_hz_;
    SourceChanged changed_;
    Picoseconds stable_at_ = never;
};

} // namespace veskar::emu
