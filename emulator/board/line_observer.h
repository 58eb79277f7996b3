// Someone watching the board's two signals as they change: the console's TX
// line (GPIO 0) and the DHT11's data line (GPIO 4). The VCD trace is one
// watcher, the browser page's wire view another; the board tells each of
// them the same changes.
#pragma once

#include <cstdint>

#include "base/virtual_time.h"

namespace veskar::emu {

enum class Line : std::uint8_t { uart_tx = 0, dht = 1 };
// unknown: two drivers fight over the line (the pin drives it high while
// the sensor pulls it low).
enum class LineValue : std::uint8_t { low, high, unknown };

class LineObserver {
public:
    virtual ~LineObserver() = default;

    // Changes of one line come in time order; the two lines may be out of
    // step with each other (a UART character is told whole once it has
    // left) until settled().
    virtual void line_changed(Line line, Picoseconds t, LineValue value) = 0;
    // Every change of either line up to `t` has been told.
    virtual void settled(Picoseconds /*t*/) {}
    // When the observer wants to hear settled() next even if neither line
    // changes by then (to close a record after a quiet stretch), or `never`:
    // the board puts it on the chip's scheduler.
    virtual Picoseconds settle_by() const { return never; }
    // The run ends at `t`.
    virtual void finished(Picoseconds /*t*/) {}
};

} // namespace veskar::emu
