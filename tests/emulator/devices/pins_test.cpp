// The pin mux: where UART0's characters go, by IO_BANK0 and PADS_BANK0.
#include <gtest/gtest.h>

#include "emulator/devices/data_line.h"
#include "emulator/devices/io_bank0.h"
#include "emulator/devices/pads_bank0.h"
#include "emulator/devices/pins.h"
#include "emulator/devices/sio.h"
#include "emulator/devices/uart.h"
#include "emulator/time/event_scheduler.h"

#include "fake_device_context.h"

namespace {

using namespace veskar;
using namespace veskar::emu;

// GPIO 0 takes UART0's characters to the board only while its function is
// the UART and its pad is neither isolated nor output-disabled; the others
// are counted as not on the pin.
TEST(PinsModel, UartCharactersReachTheBoardOnlyThroughARoutedGpio0)
{
    constexpr std::uint32_t funcsel_uart = 2, funcsel_sio = 5;
    constexpr std::uint32_t pad_ie = 1u << 6, pad_od = 1u << 7, pad_iso = 1u << 8;
    struct Case {
        const char *what;
        std::uint32_t funcsel;
        std::uint32_t pad;
        bool on_pin;
    };
    const Case cases[] = {
        {"routed to the UART", funcsel_uart, pad_ie, true},
        {"the pad still isolated", funcsel_uart, pad_ie | pad_iso, false},
        {"the pad's output disabled", funcsel_uart, pad_ie | pad_od, false},
        {"GPIO 0 given to SIO", funcsel_sio, pad_ie, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeDeviceContext context;
        EventScheduler events;
        IoBank0 io(context);
        PadsBank0 pads(context);
        Uart uart(context, events, [] { return 150'000'000ULL; });
        DataLine line(nullptr);
        Pins *pins_of_sio = nullptr;
        Sio sio([&] { return pins_of_sio->gpio_in(); });
        Pins pins(context, io, pads, sio, uart, 4, line);
        pins_of_sio = &pins;
        io.on_change([&](unsigned gpio) { pins.pin_changed(gpio); });
        pads.on_change([&](unsigned gpio) { pins.pin_changed(gpio); });
        std::vector<std::uint8_t> on_pin;
        std::vector<Picoseconds> settled;
        pins.on_tx([&](const TxCharacter &ch) { on_pin.push_back(ch.data); }, [&](Picoseconds t) { settled.push_back(t); });
        io.write(io_bank0_reg::gpio0_ctrl, c.funcsel, all);
        pads.write(pads_bank0_reg::gpio0, c.pad, all);

        pins.uart_sent(TxCharacter{.data = 'A', .bits = 10, .levels = 0x200u | ('A' << 1), .start = 0, .end = 86'800'000});
        pins.uart_settled(86'800'000);
        EXPECT_EQ(on_pin, c.on_pin ? std::vector<std::uint8_t>{'A'} : std::vector<std::uint8_t>{});
        EXPECT_EQ(pins.bytes_not_on_pin(), c.on_pin ? 0u : 1u);
        EXPECT_EQ(settled, std::vector<Picoseconds>{86'800'000}) << "the line is known either way";
    }
}

} // namespace
