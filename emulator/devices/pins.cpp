/*
 * Works out what each bank-0 pin drives and reads from its IO_BANK0 function, its PADS_BANK0 pad
 * and the SIO or UART0 TX behind it. Inputs that change only when the core acts are cached as a
 * bitmask, rebuilt by update_static_inputs on every pin or SIO change. The data-line pin and UART0
 * TX, when it reads back, are sampled live in gpio_in. The data-line pin's drive and pull are
 * handed to the DataLine.
 */
#include "emulator/devices/pins.h"

namespace veskar::emu {

Pins::Pins(DeviceContext &context, IoBank0 &io, PadsBank0 &pads, const Sio &sio, const Uart &uart, unsigned line_gpio,
           DataLine &line)
    : context_(context), io_(io), pads_(pads), sio_(sio), uart_(uart), line_gpio_(line_gpio), line_(line)
{
    // apply asks this before storing ISO, so the held output is what the pin drove just before
    // isolation.
    pads_.on_isolate([this](unsigned gpio) { return output(gpio); });
    update_static_inputs();
}

std::pair<bool, bool> Pins::output(unsigned gpio) const
{
    const PadState &pad = pads_.pad(gpio);
    // An isolated pad ignores function and SIO and keeps driving what it held.
    if (pad.isolated)
        return {pad.held_oe, pad.held_out};
    bool oe = false, out = false;
    switch (io_.function(gpio)) {
    case PinFunction::sio:
        oe = (sio_.oe() >> gpio) & 1;
        out = (sio_.out() >> gpio) & 1;
        break;
    case PinFunction::uart:
        oe = gpio == uart_tx_gpio; // UART0 TX drives; RX only listens
        out = oe && uart_.tx_level(context_.now());
        break;
    case PinFunction::null: break;
    }
    // OD clears only the enable; `out` stays as computed.
    return {oe && !pad.output_disable, out};
}

void Pins::sent(const TxCharacter &c)
{
    if (!uart_tx_connected_) {
        // Counted while UART0 TX is not selected, or its pad is isolated or output-disabled.
        ++bytes_not_on_pin_;
        return;
    }
    if (tx_line_)
        tx_line_->sent(c);
}

bool Pins::uart_tx_connected() const
{
    const PadState &pad = pads_.pad(uart_tx_gpio);
    return io_.function(uart_tx_gpio) == PinFunction::uart && !pad.isolated && !pad.output_disable;
}

void Pins::update_line_drive()
{
    const auto [oe, out] = output(line_gpio_);
    const PadState &pad = pads_.pad(line_gpio_);
    // For example, oe set with out clear gives low; oe clear gives released, so the pull and the
    // device decide the wire.
    const auto drive = oe ? (out ? sensor::HostDrive::high : sensor::HostDrive::low) : sensor::HostDrive::released;
    line_.set_pin(context_.now(), drive, sensor::pad_pull(pad.pull_up, pad.pull_down));
}

// Pins with nothing attached read their own output, or their pull; so does
// GPIO 0 unless UART0 TX drives it, when it reads the line at the moment.
// Every change of a pin's function, pad or SIO drive comes through here.
void Pins::update_static_inputs()
{
    static_inputs_ = 0;
    uart_tx_connected_ = uart_tx_connected();
    uart_tx_input_ = pads_.pad(uart_tx_gpio).input_enable && uart_tx_connected_;
    for (unsigned gpio = 0; gpio < bank0_gpio_count; ++gpio) {
        // These bits are sampled in gpio_in, since they change without the core doing anything.
        if (gpio == line_gpio_ || (gpio == uart_tx_gpio && uart_tx_input_))
            continue;
        const PadState &pad = pads_.pad(gpio);
        if (!pad.input_enable)
            continue;
        const auto [oe, out] = output(gpio);
        // Undriven, the pin reads 1 only when its pads resolve to a pull-up.
        const bool level = oe ? out : sensor::pad_pull(pad.pull_up, pad.pull_down) == sensor::Pull::up;
        if (level)
            static_inputs_ |= 1u << gpio;
    }
    line_input_ = pads_.pad(line_gpio_).input_enable;
}

void Pins::pin_changed(unsigned gpio)
{
    update_static_inputs();
    if (gpio == line_gpio_)
        update_line_drive();
}

void Pins::sio_changed()
{
    update_static_inputs();
    update_line_drive();
}

std::uint32_t Pins::gpio_in()
{
    std::uint32_t in = static_inputs_;
    const Picoseconds now = context_.now();
    if (line_input_ && line_.level(now))
        in |= 1u << line_gpio_;
    if (uart_tx_input_ && uart_.tx_level(now))
        in |= 1u << uart_tx_gpio;
    return in;
}

} // namespace veskar::emu
