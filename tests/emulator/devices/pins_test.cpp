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
// are counted as not on the pin. GPIO_IN's bit 0 reads the TX line as it is
// sent while the UART drives the pin (low in a start bit, high when idle),
// and otherwise what the pad holds or pulls.
TEST(PinsModel, UartCharactersReachTheBoardOnlyThroughARoutedGpio0)
{
    constexpr std::uint32_t funcsel_uart = 2, funcsel_sio = 5;
    constexpr std::uint32_t pad_pue = 1u << 3, pad_ie = 1u << 6, pad_od = 1u << 7, pad_iso = 1u << 8;
    struct Case {
        const char *what;
        std::uint32_t funcsel;
        std::uint32_t pad;
        bool on_pin;
        bool reads_in_start_bit; // GPIO_IN bit 0 while a character's start bit is on the line
        bool reads_idle;         // ... and once it has been sent
    };
    const Case cases[] = {
        {"routed to the UART", funcsel_uart, pad_ie, true, false, true},
        {"routed, the input disabled", funcsel_uart, 0, true, false, false},
        {"routed, pulled up", funcsel_uart, pad_ie | pad_pue, true, false, true},
        {"the pad still isolated (its power-on pull-down held)", funcsel_uart, pad_ie | pad_iso, false, false, false},
        {"the pad's output disabled", funcsel_uart, pad_ie | pad_od, false, false, false},
        {"the pad's output disabled, pulled up", funcsel_uart, pad_ie | pad_od | pad_pue, false, true, true},
        {"GPIO 0 given to SIO", funcsel_sio, pad_ie, false, false, false},
        {"GPIO 0 given to SIO, pulled up", funcsel_sio, pad_ie | pad_pue, false, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FakeDeviceContext context;
        EventScheduler events;
        IoBank0 io(context);
        PadsBank0 pads(context);
        Uart uart(context, events, [] { return 150'000'000ULL; });
        DataLine line(nullptr);
        // Each holds the other, as in the chip: the SIO only keeps the pins
        // until they are built.
        struct SioAndPins {
            Sio sio;
            Pins pins;
            SioAndPins(DeviceContext &context, IoBank0 &io, PadsBank0 &pads, Uart &uart, DataLine &line)
                : sio(context, pins), pins(context, io, pads, sio, uart, 4, line)
            {
            }
        } chip(context, io, pads, uart, line);
        Pins &pins = chip.pins;
        io.on_change([&](unsigned gpio) { pins.pin_changed(gpio); });
        pads.on_change([&](unsigned gpio) { pins.pin_changed(gpio); });
        struct Cable final : TxLine {
            std::vector<std::uint8_t> on_pin;
            std::vector<Picoseconds> settled_at;
            void sent(const TxCharacter &ch) override { on_pin.push_back(ch.data); }
            void settled(Picoseconds t) override { settled_at.push_back(t); }
        } cable;
        const auto &on_pin = cable.on_pin;
        const auto &settled = cable.settled_at;
        pins.on_tx(cable);
        io.write(io_bank0_reg::gpio0_ctrl, c.funcsel, all);
        pads.write(pads_bank0_reg::gpio0, c.pad, all);

        pins.sent(TxCharacter{.data = 'A', .bits = 10, .levels = 0x200u | ('A' << 1), .start = 0, .end = 86'800'000});
        pins.settled(86'800'000);
        EXPECT_EQ(on_pin, c.on_pin ? std::vector<std::uint8_t>{'A'} : std::vector<std::uint8_t>{});
        EXPECT_EQ(pins.bytes_not_on_pin(), c.on_pin ? 0u : 1u);
        EXPECT_EQ(settled, std::vector<Picoseconds>{86'800'000}) << "the line is known either way";

        // 115207 baud 8N1 from clk_peri at 150 MHz; 'U' starts at once.
        uart.write(uart_reg::ibrd, 81, all);
        uart.write(uart_reg::fbrd, 24, all);
        uart.write(uart_reg::lcr_h, 0x70, all);
        uart.write(uart_reg::cr, 0x301, all);
        uart.write(uart_reg::dr, 'U', all);
        context.set_time(microseconds(4));
        EXPECT_EQ(pins.gpio_in() & 1u, c.reads_in_start_bit ? 1u : 0u) << "in the start bit";
        context.set_time(microseconds(200));
        EXPECT_EQ(pins.gpio_in() & 1u, c.reads_idle ? 1u : 0u) << "with the line idle";
    }
}

} // namespace
