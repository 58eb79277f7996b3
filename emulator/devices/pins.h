// What each bank-0 pin does, from its function select (IO_BANK0), its pad
// (PADS_BANK0) and, for SIO pins, the core's output registers. The board
// attaches one open-drain line (the DHT11's) to a pin of its choice; UART0
// TX comes out on GPIO 0.
#pragma once

#include <functional>

#include "emulator/devices/data_line.h"
#include "emulator/devices/gpio_inputs.h"
#include "emulator/devices/io_bank0.h"
#include "emulator/devices/pads_bank0.h"
#include "emulator/devices/sio.h"
#include "emulator/devices/uart.h"

namespace veskar::emu {

class Pins final : public GpioInputs, public TxLine {
public:
    // RP2350 datasheet §9.4: UART0 TX under FUNCSEL 2.
    static constexpr unsigned uart_tx_gpio = 0;

    Pins(DeviceContext &context, IoBank0 &io, PadsBank0 &pads, const Sio &sio, const Uart &uart, unsigned line_gpio,
         DataLine &line);

    // Configuration of a pin (or of every SIO pin) changed.
    void pin_changed(unsigned gpio);
    void sio_changed();

    // SIO GPIO_IN now.
    std::uint32_t gpio_in() override;
    // GpioInputs: the attached line's pin, and when its device may next
    // change it.
    unsigned line_gpio() const override { return line_gpio_; }
    Picoseconds next_input_change(Picoseconds now) const override { return line_.next_change(now); }
    // Whether UART0 TX drives its pin now.
    bool uart_tx_connected() const;
    // Where GPIO 0 takes UART0's characters as they leave the UART (not
    // owned; it outlives the pins): each character while the pin is routed
    // to the UART, otherwise nowhere (they are counted); how far the line is
    // known either way.
    void on_tx(TxLine &line) { tx_line_ = &line; }
    // TxLine: UART0 handed over a character, or knows its line up to `t`.
    void sent(const TxCharacter &c) override;
    void settled(Picoseconds t) override
    {
        if (tx_line_)
            tx_line_->settled(t);
    }
    // Characters that left the UART while GPIO 0 was not routed to it.
    std::uint64_t bytes_not_on_pin() const { return bytes_not_on_pin_; }
    bool isolated(unsigned gpio) const { return pads_.pad(gpio).isolated; }
    // The output the pin drives now: {output enabled, level}.
    std::pair<bool, bool> output(unsigned gpio) const;

private:
    void update_line_drive();
    void update_static_inputs();

    DeviceContext &context_;
    IoBank0 &io_;
    PadsBank0 &pads_;
    const Sio &sio_;
    const Uart &uart_;
    unsigned line_gpio_;
    DataLine &line_;
    std::uint32_t static_inputs_ = 0; // input bits of pins nothing drives from outside
    bool line_input_ = false;
    bool uart_tx_connected_ = false; // uart_tx_connected() as of the last pin, pad or SIO change
    bool uart_tx_input_ = false;     // GPIO 0 reads UART0 TX as it is sent
    TxLine *tx_line_ = nullptr;
    std::uint64_t bytes_not_on_pin_ = 0;
};

} // namespace veskar::emu
