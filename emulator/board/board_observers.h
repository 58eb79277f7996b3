// Who the board tells what it sees on its two signals: the console bytes
// its receiver decodes and every change of the lines. The machine keeps one
// (machine_observers.h) so that what is registered outlives a reset.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/virtual_time.h"

namespace veskar::emu {

class LineObserver;

struct BoardObservers {
    // Told every console byte as a 115200 8N1 receiver on GPIO 0 decodes
    // it, in the order they registered.
    std::vector<std::function<void(std::uint8_t, Picoseconds)>> console;
    // Who watches the console's TX line and the DHT11's data line.
    std::vector<LineObserver *> lines;
};

} // namespace veskar::emu
