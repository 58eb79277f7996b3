// IO_BANK0: the function select of each bank-0 pin (RP2350 datasheet §9.11.1).
#pragma once

#include <array>
#include <functional>

#include "emulator/devices/pads_bank0.h"
#include "emulator/bus/register_block.h"
#include "emulator/devices/resets.h"

namespace veskar::emu {

// RP2350 datasheet §9.4: FUNCSEL values modelled here.
enum class PinFunction : std::uint32_t { uart = 2, sio = 5, null = 0x1F };

class IoBank0 final : public RegisterBlock {
public:
    explicit IoBank0(DeviceHost &host);

    void on_change(std::function<void(unsigned)> callback) { changed_ = std::move(callback); }
    PinFunction function(unsigned gpio) const { return function_[gpio]; }

    std::string_view name() const override { return "IO_BANK0"; }
    std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override;

    void enter_reset(Picoseconds now) override;
    std::string register_name(std::uint32_t offset) const override;

private:
    void reset_registers();
    DeviceHost &host_;
    std::function<void(unsigned)> changed_;
    std::array<std::uint32_t, bank0_gpio_count> ctrl_{};
    std::array<PinFunction, bank0_gpio_count> function_{};
};

} // namespace veskar::emu
