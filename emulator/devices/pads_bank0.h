// PADS_BANK0: electrical control of the bank-0 pads (RP2350 datasheet §9.11.3).
#pragma once

#include <array>
#include <functional>

#include "emulator/bus/register_block.h"
#include "emulator/devices/resets.h"

namespace veskar::emu {

constexpr unsigned bank0_gpio_count = 30; // RP2350A (datasheet §9.3)

// What a pad does to its pin, after isolation.
struct PadState {
    bool pull_up = false;
    bool pull_down = false;
    bool input_enable = false;
    bool output_disable = false;
    bool isolated = false;
    // While isolated, the pad holds the output it had when isolation began.
    bool held_oe = false;
    bool held_out = false;
};

class PadsBank0 final : public RegisterBlock {
public:
    explicit PadsBank0(DeviceHost &host);

    // Pin `gpio`'s pad register changed.
    void on_change(std::function<void(unsigned)> callback) { changed_ = std::move(callback); }
    // Asks what the pin drives now, to hold it when isolation begins.
    void on_isolate(std::function<std::pair<bool, bool>(unsigned)> current_output)
    {
        current_output_ = std::move(current_output);
    }

    const PadState &pad(unsigned gpio) const { return state_[gpio]; }

    std::string_view name() const override { return "PADS_BANK0"; }
    std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override;

    void enter_reset(Picoseconds now) override;
    std::string register_name(std::uint32_t offset) const override;

private:
    void restore_reset_values(bool power_on);
    void apply(unsigned gpio, std::uint32_t value);

    DeviceHost &host_;
    std::function<void(unsigned)> changed_;
    std::function<std::pair<bool, bool>(unsigned)> current_output_;
    std::uint32_t voltage_select_ = 0;
    std::array<std::uint32_t, bank0_gpio_count> reg_{};
    std::array<PadState, bank0_gpio_count> state_{};
};

} // namespace veskar::emu
