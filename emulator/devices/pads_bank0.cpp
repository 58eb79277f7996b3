#include "emulator/devices/pads_bank0.h"

namespace veskar::emu {

namespace {
// Fields (RP2350 datasheet §9.11.3).
constexpr Field voltage_select{0, 0, "VOLTAGE_SELECT"};
constexpr Field pad_slewfast{0, 0, "SLEWFAST"};
constexpr Field pad_schmitt{1, 1, "SCHMITT"};
constexpr Field pad_pde{2, 2, "PDE"};
constexpr Field pad_pue{3, 3, "PUE"};
constexpr Field pad_drive{5, 4, "DRIVE"};
constexpr Field pad_ie{6, 6, "IE"};
constexpr Field pad_od{7, 7, "OD"};
constexpr Field pad_iso{8, 8, "ISO"};
constexpr std::uint32_t pad_writable =
    mask_of({pad_slewfast, pad_schmitt, pad_pde, pad_pue, pad_drive, pad_ie, pad_od, pad_iso});
// ISO set, pull-down on, Schmitt on, 4 mA, input off.
constexpr std::uint32_t pad_reset = mask_of({pad_iso, pad_pde, pad_schmitt}) | pad_drive.put(1);
} // namespace

std::span<const Register<PadsBank0>> PadsBank0::register_table()
{
    static constexpr Register<PadsBank0> table[] = {
        {.offset = pads_bank0_reg::voltage_select, .name = "VOLTAGE_SELECT", .writable = voltage_select.mask()},
        {.offset = pads_bank0_reg::gpio0,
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
PadsBank0::PadsBank0(DeviceContext &) { restore_reset_values(true); }

// §9.7: power-on isolates every pad; a reset through RESETS returns pads
// that are not isolated to their reset values but leaves ISO, and isolated
// pads, alone.
void PadsBank0::restore_reset_values(bool power_on)
{
    regs_.set(pads_bank0_reg::voltage_select, regs_.reset_value(pads_bank0_reg::voltage_select));
    const std::uint32_t reset = regs_.reset_value(pads_bank0_reg::gpio0);
    for (unsigned gpio = 0; gpio < bank0_gpio_count; ++gpio) {
        if (power_on)
            apply(gpio, reset);
        else if (!state_[gpio].isolated)
            apply(gpio, reset & ~pad_iso.mask());
    }
}

void PadsBank0::apply(unsigned gpio, std::uint32_t value)
{
    PadState &s = state_[gpio];
    const bool isolating = pad_iso.in(value) && !s.isolated;
    if (isolating && current_output_) {
        const auto [oe, out] = current_output_(gpio);
        s.held_oe = oe;
        s.held_out = out;
    }
    regs_.set(pads_bank0_reg::gpio0, value, gpio);
    s.isolated = pad_iso.in(value);
    s.input_enable = pad_ie.in(value);
    s.output_disable = pad_od.in(value);
    // The pulls are part of what isolation holds.
    if (!s.isolated || isolating) {
        s.pull_up = pad_pue.in(value);
        s.pull_down = pad_pde.in(value);
    }
    if (changed_)
        changed_(gpio);
}

void PadsBank0::pad_written(const RegisterWrite &w) { apply(w.index, w.next); }

void PadsBank0::enter_reset(Picoseconds) { restore_reset_values(false); }

} // namespace veskar::emu
