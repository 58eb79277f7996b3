#include "emulator/board/board.h"

#include <algorithm>

namespace veskar::emu {

Board::Board(sensor::LineDevice *sensor, const MachineObservers &observers)
    : sensor_(sensor),
      sensor_line_(sensor),
      receiver_([this](const ConsoleReceiver::Byte &b) { received(b); }),
      observers_(observers)
{
}

void Board::connect(Chip &chip)
{
    chip_ = &chip;
    chip.uart().on_sent([this](const TxCharacter &c) { sent(c); }, [this](Picoseconds t) { receiver_.advance(t); });
}

// A character that has left the UART reaches the cable only if GPIO 0 is
// routed to it; then it goes into the trace and to the receiver.
void Board::sent(const TxCharacter &c)
{
    if (!chip_->pins().uart_tx_connected()) {
        ++bytes_not_on_pin_;
        return;
    }
    receiver_.feed(c);
    if (vcd_) {
        for (unsigned i = 0; i < c.bits; ++i)
            vcd_->change(VcdWriter::Signal::uart_tx, c.bit_edge(i), (c.levels >> i) & 1);
        vcd_->change(VcdWriter::Signal::uart_tx, c.end, true);
    }
}

void Board::received(const ConsoleReceiver::Byte &b)
{
    if (!first_byte_)
        first_byte_ = b.time;
    console_.push_back(static_cast<char>(b.data));
    if (observers_.console)
        observers_.console(b.data, b.time);
}

void Board::settle(Picoseconds now)
{
    Uart &uart = chip_->uart();
    uart.deliver_sent(now);
    if (vcd_) {
        sensor_line_.level(now);
        // UART characters reach the trace when they finish: the trace is
        // complete up to the oldest one still on the line.
        vcd_->flush(std::min(now, uart.oldest_pending_start()));
    }
}

void Board::trace_to(std::ostream &out)
{
    vcd_ = std::make_unique<VcdWriter>(out);
    // Until the firmware takes GPIO 4 out of isolation the trace shows the
    // line idle; from then on every level change, and x while the pin
    // drives high against the sensor pulling low.
    sensor_line_.on_change([this](Picoseconds t, WireState state) {
        if (chip_->pins().isolated(sensor_gpio))
            return;
        const auto value = state == WireState::contended ? VcdWriter::Value::unknown
                           : state == WireState::high    ? VcdWriter::Value::high
                                                         : VcdWriter::Value::low;
        vcd_->change(VcdWriter::Signal::dht, t, value);
    });
}

void Board::finish_trace(Picoseconds now)
{
    if (!vcd_)
        return;
    chip_->uart().deliver_sent(now);
    sensor_line_.level(now);
    vcd_->finish(now);
}

} // namespace veskar::emu
