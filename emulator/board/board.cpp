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
    chip.pins().on_tx(*this);
    receive_event_ = chip.events().add_source([this](Picoseconds at) {
        receive_at_ = never;
        line_known(std::min(at, chip_->uart().oldest_pending_start()));
    });
    // An observer's quiet stretch ends: the lines are known up to the
    // oldest UART character still on the line, whose end settles them again.
    settle_event_ = chip.events().add_source([this](Picoseconds at) {
        settle_at_ = never;
        settle_observers(std::min(at, chip_->uart().oldest_pending_start()));
    });
}

// The UART's line is known up to `t` (its characters that ended by then
// have been sent): the receiver decodes them, and the observers, told of
// them, settle.
void Board::line_known(Picoseconds t)
{
    receiver_.advance(t);
    schedule_receive();
    if (told_)
        settle_observers(t);
}

// A byte whose stop bit the receiver samples after the last character (sent
// at another baud rate, say) is received on its own event; one received as
// a character ends comes with that character's.
void Board::schedule_receive()
{
    const Picoseconds at = receiver_.next_byte();
    // Mostly the receiver's line is empty (the character that just ended
    // was its last): nothing to schedule, nothing to ask the chip.
    const Picoseconds due =
        at == never || at > chip_->uart().oldest_pending_start() || at <= chip_->now() ? never : at;
    if (due != receive_at_) {
        receive_at_ = due;
        chip_->events().schedule(receive_event_, due);
    }
}

// A character on GPIO 0 goes to the receiver and the line observers.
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
    told_ = true;
    for (LineObserver *observer : line_observers_)
        observer->line_changed(line, t, value);
}

// The sensor line's changes before its next scheduled one have all been
// told: a UART character may end (and be told) before the sensor's edges
// that came first have had their events.
void Board::settle_observers(Picoseconds t)
{
    told_ = false;
    t = std::min(t, sensor_line_.reported_before());
    for (LineObserver *observer : line_observers_)
        observer->settled(t);
    schedule_settle();
}

// The earliest settle_by() goes on the scheduler, unless a UART character
// still on the line holds the lines' known time before it: that
// character's end settles the observers anyway. (The sensor line's changes
// up to then are events of their own, which the scheduler runs first.)
void Board::schedule_settle()
{
    Picoseconds by = never;
    for (const LineObserver *observer : line_observers_)
        by = std::min(by, observer->settle_by());
    if (chip_->uart().oldest_pending_start() < by)
        by = never;
    if (by != settle_at_) {
        settle_at_ = by;
        chip_->events().schedule(settle_event_, by);
    }
}

void Board::received(const ConsoleReceiver::Byte &b)
{
    if (!first_byte_)
        first_byte_ = b.time;
    console_.push_back(static_cast<char>(b.data));
    for (const auto &sink : observers_.console)
        sink(b.data, b.time);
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
        schedule_settle();
    });
}

void Board::finish_observers(Picoseconds now)
{
    if (line_observers_.empty())
        return;
    chip_->uart().deliver_sent(now);
    sensor_line_.level(now);
    for (LineObserver *observer : line_observers_)
        observer->finished(now);
}

} // namespace veskar::emu
