#include "emulator/board/board.h"

#include <algorithm>

namespace veskar::emu {

Board::Board(sensor::LineDevice *sensor, const BoardObservers &observers)
    : sensor_(sensor),
      sensor_line_(sensor),
      receiver_([this](const ConsoleReceiver::Byte &b) { received(b); }),
      observers_(observers)
{
    for (LineObserver *observer : observers.lines)
        add_observer(*observer);
}

void Board::connect(Chip &chip)
{
    chip_ = &chip;
    chip.pins().on_tx([this](const TxCharacter &c) { sent(c); }, [this](Picoseconds t) { receiver_.advance(t); });
}

// A character on GPIO 0 goes into the trace and to the receiver.
void Board::sent(const TxCharacter &c)
{
    receiver_.feed(c);
    if (!line_observers_.empty()) {
        for (unsigned i = 0; i < c.bits; ++i)
            tell(Line::uart_tx, c.bit_edge(i), (c.levels >> i) & 1 ? LineValue::high : LineValue::low);
        tell(Line::uart_tx, c.end, LineValue::high);
    }
}

void Board::tell(Line line, Picoseconds t, LineValue value)
{
    for (LineObserver *observer : line_observers_)
        observer->line_changed(line, t, value);
}

void Board::received(const ConsoleReceiver::Byte &b)
{
    if (!first_byte_)
        first_byte_ = b.time;
    console_.push_back(static_cast<char>(b.data));
    for (const auto &sink : observers_.console)
        sink(b.data, b.time);
}

void Board::settle(Picoseconds now)
{
    const Uart &uart = chip_->uart();
    if (!line_observers_.empty()) {
        sensor_line_.level(now);
        // UART characters reach the observers when they finish: both lines
        // are complete up to the oldest one still on the line.
        const Picoseconds complete = std::min(now, uart.oldest_pending_start());
        for (LineObserver *observer : line_observers_)
            observer->settled(complete);
    }
}

void Board::add_observer(LineObserver &observer)
{
    line_observers_.push_back(&observer);
    if (line_observers_.size() > 1)
        return;
    // Until the firmware takes GPIO 4 out of isolation the observers see
    // the line idle; from then on every level change, and unknown while the
    // pin drives high against the sensor pulling low.
    sensor_line_.on_change([this](Picoseconds t, WireState state) {
        if (chip_->pins().isolated(sensor_gpio))
            return;
        const auto value = state == WireState::contended ? LineValue::unknown
                           : state == WireState::high    ? LineValue::high
                                                         : LineValue::low;
        tell(Line::dht, t, value);
    });
}

void Board::trace_to(std::ostream &out)
{
    vcd_ = std::make_unique<VcdWriter>(out);
    add_observer(*vcd_);
}

void Board::finish_trace(Picoseconds now)
{
    if (line_observers_.empty())
        return;
    chip_->uart().deliver_sent(now);
    sensor_line_.level(now);
    for (LineObserver *observer : line_observers_)
        observer->finished(now);
}

} // namespace veskar::emu
