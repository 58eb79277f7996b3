// PADS_BANK0: electrical control of the bank-0 pads (RP2350 datasheet §9.11.3).
#pragma once

#include <array>
#include <functional>

#include "emulator/bus/register_table.h"
#include "emulator/devices/resets.h"

namespace veskar::emu {

constexpr unsigned bank0_gpio_count = 30; // RP2350A (datasheet §9.3)

// PADS_BANK0's registers, by offset (RP2350 datasheet §9.11.3): pin n's
// pad is at gpio0 + 4n.
namespace pads_bank0_reg {
enum Offset : std::uint32_t {
    voltage_select = 0x00,
    gpio0 = 0x04,
};
} // namespace pads_bank0_reg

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

class PadsBank0 final : public DeclaredRegisters<PadsBank0> {
public:
    explicit PadsBank0(DeviceContext &context);

    // Pin `gpio`'s pad register changed.
    void on_change(std::function<void(unsigned)> callback) { changed_ = std::move(callback); }
    // Asks what the pin drives now, to hold it when isolation begins.
    void on_isolate(std::function<std::pair<bool, bool>(unsigned)> current_output)
    {
        current_output_ = std::move(current_output);
    }

    const PadState &pad(unsigned gpio) const { return state_[gpio]; }

    static std::span<const Register<PadsBank0>> register_table();
    std::string_view name() const override { return "PADS_BANK0"; }

    void enter_reset(Picoseconds now) override;

private:
    void pad_written(const RegisterWrite &w);
    void restore_reset_values(bool power_on);
    void apply(unsigned gpio, std::uint32_t value);

    std::function<void(unsigned)> changed_;
    std::function<std::pair<bool, bool>(unsigned)> current_output_;
    std::array<PadState, bank0_gpio_count> state_{};
};

} // namespace veskar::emu
