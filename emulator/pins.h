// What each bank-0 pin does, from its function select (IO_BANK0), its pad
// (PADS_BANK0) and, for SIO pins, the core's output registers; and what is
// wired to the pins on this board: the DHT11 on GPIO 4 and the console
// (UART0 TX) on GPIO 0.
#pragma once

#include "data_line.h"
#include "io_bank0.h"
#include "pads_bank0.h"
#include "sio.h"
#include "uart.h"

namespace veskar::emu {

class Pins {
public:
    static constexpr unsigned console_tx_gpio = 0;
    static constexpr unsigned sensor_gpio = 4;

    Pins(DeviceHost &host, IoBank0 &io, PadsBank0 &pads, const Sio &sio, const Uart &uart, DataLine &sensor_line);

    // Configuration of a pin (or of every SIO pin) changed.
    void pin_changed(unsigned gpio);
    void sio_changed();

    // SIO GPIO_IN now.
    std::uint32_t gpio_in();
    // Whether UART0 TX reaches the console pin now.
    bool console_connected() const;
    // The output the pin drives now: {output enabled, level}.
    std::pair<bool, bool> output(unsigned gpio) const;

private:
    void update_sensor_drive();
    void update_static_inputs();

    DeviceHost &host_;
    IoBank0 &io_;
    PadsBank0 &pads_;
    const Sio &sio_;
    const Uart &uart_;
    DataLine &sensor_line_;
    std::uint32_t static_inputs_ = 0; // input bits of pins nothing drives from outside
    bool sensor_input_ = false;
    bool console_input_ = false;
};

} // namespace veskar::emu
