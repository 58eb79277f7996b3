#include "emulator/devices/io_bank0.h"

#include <string>

namespace veskar::emu {

namespace {
// RP2350 datasheet §9.11.1: GPIOn_STATUS at 8n, GPIOn_CTRL at 8n + 4.
constexpr std::uint32_t gpio_stride = 8;
constexpr std::uint32_t ctrl_in_pair = 4;
constexpr unsigned funcsel_high = 4, funcsel_low = 0;
constexpr std::uint32_t overrides = field_mask(13, 12) | field_mask(15, 14) | field_mask(17, 16) | field_mask(29, 28);
constexpr std::uint32_t ctrl_writable = field_mask(funcsel_high, funcsel_low) | overrides;
constexpr std::uint32_t ctrl_reset = 0x1F;
// Pico 2 console pins (UART0 TX, RX) under FUNCSEL 2.
constexpr unsigned uart0_tx_gpio = 0;
constexpr unsigned uart0_rx_gpio = 1;
} // namespace

IoBank0::IoBank0(DeviceHost &host) : host_(host) { reset_registers(); }

void IoBank0::reset_registers()
{
    ctrl_.fill(ctrl_reset);
    function_.fill(PinFunction::null);
}

std::string IoBank0::register_name(std::uint32_t offset) const
{
    if (offset >= gpio_stride * bank0_gpio_count || offset % 4 != 0)
        return {};
    return "GPIO" + std::to_string(offset / gpio_stride) + (offset % gpio_stride == ctrl_in_pair ? "_CTRL" : "_STATUS");
}

std::optional<std::uint32_t> IoBank0::peek(std::uint32_t offset) const
{
    // STATUS registers are not modelled: nothing here needs them.
    if (offset < gpio_stride * bank0_gpio_count && offset % gpio_stride == ctrl_in_pair)
        return ctrl_[offset / gpio_stride];
    return std::nullopt;
}

bool IoBank0::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    if (!(offset < gpio_stride * bank0_gpio_count && offset % gpio_stride == ctrl_in_pair))
        return false;
    const unsigned gpio = offset / gpio_stride;
    const std::uint32_t ctrl = masked_update(ctrl_[gpio], value, mask, ctrl_writable);
    const std::uint32_t funcsel = field_get(ctrl, funcsel_high, funcsel_low);
    const std::string pin = "IO_BANK0: GPIO" + std::to_string(gpio);
    if (ctrl & overrides) {
        host_.guest_fault(pin + " with a non-zero override field (not modelled), CTRL " + hex32(ctrl));
        return true;
    }
    PinFunction function;
    if (funcsel == static_cast<std::uint32_t>(PinFunction::sio) || funcsel == static_cast<std::uint32_t>(PinFunction::null))
        function = static_cast<PinFunction>(funcsel);
    else if (funcsel == static_cast<std::uint32_t>(PinFunction::uart) && (gpio == uart0_tx_gpio || gpio == uart0_rx_gpio))
        function = PinFunction::uart;
    else {
        host_.guest_fault(pin + " FUNCSEL " + std::to_string(funcsel) + " (not modelled)");
        return true;
    }
    ctrl_[gpio] = ctrl;
    function_[gpio] = function;
    if (changed_)
        changed_(gpio);
    return true;
}

void IoBank0::enter_reset(Picoseconds)
{
    reset_registers();
    if (changed_)
        for (unsigned gpio = 0; gpio < bank0_gpio_count; ++gpio)
            changed_(gpio);
}

} // namespace veskar::emu
