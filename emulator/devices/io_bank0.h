// IO_BANK0: the function select of each bank-0 pin (RP2350 datasheet §9.11.1).
#pragma once

#include <array>
#include <functional>
#include <optional>

#include "emulator/devices/pads_bank0.h"
#include "emulator/bus/register_table.h"
#include "emulator/devices/resets.h"

namespace veskar::emu {

// IO_BANK0's registers, by offset (RP2350 datasheet §9.11.1): pin n's are
// at these offsets plus n * gpio_stride.
namespace io_bank0_reg {
enum Offset : std::uint32_t {
    gpio0_status = 0x0,
    gpio0_ctrl = 0x4,
};
constexpr std::uint32_t gpio_stride = 8;
} // namespace io_bank0_reg

// RP2350 datasheet §9.4: FUNCSEL values modelled here.
enum class PinFunction : std::uint32_t { uart = 2, sio = 5, null = 0x1F };

class IoBank0 final : public DeclaredRegisters<IoBank0> {
public:
    explicit IoBank0(DeviceContext &context);

    void on_change(std::function<void(unsigned)> callback) { changed_ = std::move(callback); }
    PinFunction function(unsigned gpio) const { return function_[gpio]; }

    static std::span<const Register<IoBank0>> register_table();
    std::string_view name() const override { return "IO_BANK0"; }

    void enter_reset(Picoseconds now) override;

private:
    static std::optional<PinFunction> selected(unsigned gpio, std::uint32_t ctrl);
    bool accept_ctrl(const RegisterWrite &w);
    void ctrl_written(const RegisterWrite &w);

    DeviceContext &context_;
    std::function<void(unsigned)> changed_;
    std::array<PinFunction, bank0_gpio_count> function_{};
};

} // namespace veskar::emu
