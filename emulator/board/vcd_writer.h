// A two-signal value change dump of the console TX line and the DHT11 data
// line, in the form sigrok's VCD input reads: 1 us timescale, 0/1 values
// and x where two drivers fight over a line, both lines idle high at #0,
// strictly increasing timestamps, and a closing timestamp so the last
// samples exist.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "base/virtual_time.h"
#include "emulator/board/line_observer.h"

namespace veskar::emu {

class VcdWriter final : public LineObserver {
public:
    enum class Signal : std::uint8_t { uart_tx = 0, dht = 1 };
    // A signal's value: x (unknown) where drivers contend.
    enum class Value : std::uint8_t { low, high, unknown };

    explicit VcdWriter(std::ostream &out);

    // Changes of each signal come in time order; the two signals may be
    // out of step with each other until flush().
    void change(Signal signal, Picoseconds t, Value value);
    void change(Signal signal, Picoseconds t, bool level) { change(signal, t, level ? Value::high : Value::low); }
    // Both signals are complete up to `t`: writes every microsecond before
    // the one holding `t` (changes within a microsecond collapse, so the one
    // still open waits), whatever the moments it is told.
    void flush(Picoseconds t);
    void finish(Picoseconds end);

    // As one of the board's line observers.
    void line_changed(Line line, Picoseconds t, LineValue value) override
    {
        change(static_cast<Signal>(line), t, static_cast<Value>(value));
    }
    void settled(Picoseconds t) override { flush(t); }
    void finished(Picoseconds t) override { finish(t); }

private:
    // Writes every change before `limit`.
    void write_before(Picoseconds limit);

    struct Change {
        Picoseconds t;
        Signal signal;
        Value value;
    };

    std::ostream &out_;
    std::vector<Change> pending_;
    Value written_[2] = {Value::high, Value::high};
    std::uint64_t last_us_ = 0;
};

} // namespace veskar::emu
