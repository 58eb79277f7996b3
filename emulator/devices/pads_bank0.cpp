#include "emulator/devices/pads_bank0.h"

namespace veskar::emu {

namespace {
// RP2350 datasheet §9.11.3.
constexpr std::uint32_t voltage_select_offset = 0x00;
constexpr std::uint32_t gpio0_offset = 0x04;
constexpr std::uint32_t pad_pde = bit(2);
constexpr std::uint32_t pad_pue = bit(3);
constexpr std::uint32_t pad_ie = bit(6);
constexpr std::uint32_t pad_od = bit(7);
constexpr std::uint32_t pad_iso = bit(8);
constexpr std::uint32_t pad_writable = field_mask(8, 0);
// ISO set, pull-down on, Schmitt on, 4 mA, input off.
constexpr std::uint32_t pad_reset = 0x116;
} // namespace

std::span<const Register<PadsBank0>> PadsBank0::register_table()
{
    static constexpr Register<PadsBank0> table[] = {
        {.offset = voltage_select_offset, .name = "VOLTAGE_SELECT", .writable = 1},
        {.offset = gpio0_offset,
         .name = "GPIO#",
         .reset = pad_reset,
         .writable = pad_writable,
         .count = bank0_gpio_count,
         .on_write = &PadsBank0::pad_written},
    };
    return table;
}

// At image entry the bank-0 pads are at their power-on values: isolated,
// holding output off with the pull-down on.
PadsBank0::PadsBank0(DeviceHost &host) : host_(host) { restore_reset_values(true); }

// §9.7: power-on isolates every pad; a reset through RESETS returns pads
// that are not isolated to their reset values but leaves ISO, and isolated
// pads, alone.
void PadsBank0::restore_reset_values(bool power_on)
{
    regs_.set(voltage_select_offset, regs_.reset_value(voltage_select_offset));
    const std::uint32_t reset = regs_.reset_value(gpio0_offset);
    for (unsigned gpio = 0; gpio < bank0_gpio_count; ++gpio) {
        if (power_on)
            apply(gpio, reset);
        else if (!state_[gpio].isolated)
            apply(gpio, reset & ~pad_iso);
    }
}

void PadsBank0::apply(unsigned gpio, std::uint32_t value)
{
    PadState &s = state_[gpio];
    const bool isolating = (value & pad_iso) && !s.isolated;
    if (isolating && current_output_) {
        const auto [oe, out] = current_output_(gpio);
        s.held_oe = oe;
        s.held_out = out;
    }
    regs_.set(gpio0_offset, value, gpio);
    s.isolated = (value & pad_iso) != 0;
    s.input_enable = (value & pad_ie) != 0;
    s.output_disable = (value & pad_od) != 0;
    // The pulls are part of what isolation holds.
    if (!s.isolated || isolating) {
        s.pull_up = (value & pad_pue) != 0;
        s.pull_down = (value & pad_pde) != 0;
    }
    if (changed_)
        changed_(gpio);
}

void PadsBank0::pad_written(const RegisterWrite &w) { apply(w.index, w.next); }

void PadsBank0::enter_reset(Picoseconds) { restore_reset_values(false); }

} // namespace veskar::emu
