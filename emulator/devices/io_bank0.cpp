#include "emulator/devices/io_bank0.h"

#include <string>

namespace veskar::emu {

namespace {
// RP2350 datasheet §9.11.1: GPIOn_STATUS at 8n, GPIOn_CTRL at 8n + 4.
constexpr std::uint32_t gpio_stride = 8;
constexpr std::uint32_t status_offset = 0;
constexpr std::uint32_t ctrl_offset = 4;
constexpr unsigned funcsel_high = 4, funcsel_low = 0;
constexpr std::uint32_t overrides = field_mask(13, 12) | field_mask(15, 14) | field_mask(17, 16) | field_mask(29, 28);
constexpr std::uint32_t ctrl_writable = field_mask(funcsel_high, funcsel_low) | overrides;
constexpr std::uint32_t ctrl_reset = 0x1F;
// Pico 2 console pins (UART0 TX, RX) under FUNCSEL 2.
constexpr unsigned uart0_tx_gpio = 0;
constexpr unsigned uart0_rx_gpio = 1;
} // namespace

std::span<const Register<IoBank0>> IoBank0::register_table()
{
    static constexpr Register<IoBank0> table[] = {
        // STATUS registers are not modelled: nothing here needs them.
        {.offset = status_offset, .name = "GPIO#_STATUS", .access = Access::unmodelled, .count = bank0_gpio_count,
         .stride = gpio_stride},
        {.offset = ctrl_offset,
         .name = "GPIO#_CTRL",
         .reset = ctrl_reset,
         .writable = ctrl_writable,
         .count = bank0_gpio_count,
         .stride = gpio_stride,
         .accept = &IoBank0::accept_ctrl,
         .on_write = &IoBank0::ctrl_written},
    };
    return table;
}

IoBank0::IoBank0(DeviceHost &host) : host_(host) { function_.fill(PinFunction::null); }

// The function `ctrl` selects on pin `gpio`, or nothing when the model
// does not have it.
std::optional<PinFunction> IoBank0::selected(unsigned gpio, std::uint32_t ctrl)
{
    const std::uint32_t funcsel = field_get(ctrl, funcsel_high, funcsel_low);
    if (funcsel == static_cast<std::uint32_t>(PinFunction::sio) || funcsel == static_cast<std::uint32_t>(PinFunction::null))
        return static_cast<PinFunction>(funcsel);
    if (funcsel == static_cast<std::uint32_t>(PinFunction::uart) && (gpio == uart0_tx_gpio || gpio == uart0_rx_gpio))
        return PinFunction::uart;
    return std::nullopt;
}

bool IoBank0::accept_ctrl(const RegisterWrite &w)
{
    const std::string pin = "IO_BANK0: GPIO" + std::to_string(w.index);
    if (w.next & overrides) {
        host_.guest_fault(pin + " with a non-zero override field (not modelled), CTRL " + hex32(w.next));
        return false;
    }
    if (!selected(w.index, w.next)) {
        host_.guest_fault(pin + " FUNCSEL " + std::to_string(field_get(w.next, funcsel_high, funcsel_low)) +
                          " (not modelled)");
        return false;
    }
    return true;
}

void IoBank0::ctrl_written(const RegisterWrite &w)
{
    function_[w.index] = *selected(w.index, w.next);
    if (changed_)
        changed_(w.index);
}

void IoBank0::enter_reset(Picoseconds)
{
    regs_.reset();
    function_.fill(PinFunction::null);
    if (changed_)
        for (unsigned gpio = 0; gpio < bank0_gpio_count; ++gpio)
            changed_(gpio);
}

} // namespace veskar::emu
