#include "emulator/devices/io_bank0.h"

#include <string>

namespace veskar::emu {

namespace {
// GPIOn_CTRL fields (RP2350 datasheet §9.11.1). The overrides are not
// modelled: a write that sets one is refused by name.
constexpr Field ctrl_funcsel{4, 0, "FUNCSEL"};
constexpr Field ctrl_overrides[] = {{13, 12, "OUTOVER"}, {15, 14, "OEOVER"}, {17, 16, "INOVER"}, {29, 28, "IRQOVER"}};
constexpr std::uint32_t ctrl_writable = ctrl_funcsel.mask() | mask_of(ctrl_overrides);
constexpr std::uint32_t ctrl_reset = ctrl_funcsel.put(static_cast<std::uint32_t>(PinFunction::null));
// Pico 2 console pins (UART0 TX, RX) under FUNCSEL 2.
constexpr unsigned uart0_tx_gpio = 0;
constexpr unsigned uart0_rx_gpio = 1;
} // namespace

std::span<const Register<IoBank0>> IoBank0::register_table()
{
    static constexpr Register<IoBank0> table[] = {
        // STATUS registers are not modelled: nothing here needs them.
        {.offset = io_bank0_reg::gpio0_status, .name = "GPIO#_STATUS", .access = Access::unmodelled,
         .count = bank0_gpio_count, .stride = io_bank0_reg::gpio_stride},
        {.offset = io_bank0_reg::gpio0_ctrl,
         .name = "GPIO#_CTRL",
         .reset = ctrl_reset,
         .writable = ctrl_writable,
         .count = bank0_gpio_count,
         .stride = io_bank0_reg::gpio_stride,
         .unmodelled = ctrl_overrides,
         .accept = &IoBank0::accept_ctrl,
         .on_write = &IoBank0::ctrl_written},
    };
    return table;
}

IoBank0::IoBank0(DeviceContext &context) : DeclaredRegisters(&context), context_(context)
{
    function_.fill(PinFunction::null);
}

// The function `ctrl` selects on pin `gpio`, or nothing when the model
// does not have it.
std::optional<PinFunction> IoBank0::selected(unsigned gpio, std::uint32_t ctrl)
{
    const std::uint32_t funcsel = ctrl_funcsel.get(ctrl);
    if (funcsel == static_cast<std::uint32_t>(PinFunction::sio) || funcsel == static_cast<std::uint32_t>(PinFunction::null))
        return static_cast<PinFunction>(funcsel);
    if (funcsel == static_cast<std::uint32_t>(PinFunction::uart) && (gpio == uart0_tx_gpio || gpio == uart0_rx_gpio))
        return PinFunction::uart;
    return std::nullopt;
}

bool IoBank0::accept_ctrl(const RegisterWrite &w)
{
    if (!selected(w.index, w.next)) {
        context_.guest_fault("IO_BANK0: GPIO" + std::to_string(w.index) + " FUNCSEL " +
                          std::to_string(ctrl_funcsel.get(w.next)) +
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
