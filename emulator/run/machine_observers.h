// Who is told what while the machine runs. The machine keeps one of these
// and its parts refer to it, so whatever is registered outlives a reset:
// the parts built anew find it where it was.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/virtual_time.h"

namespace veskar::emu {

struct CycleBoundary;
class LineObserver;

struct MachineObservers {
    // Every console byte as a 115200 8N1 receiver on GPIO 0 decodes it.
    std::function<void(std::uint8_t, Picoseconds)> console;
    std::function<void(const CycleBoundary &)> cycle;
    // The virtual time the run has reached, often enough to keep a pace.
    std::function<void(Picoseconds)> progress;
    // A debugger resumes the core from this time.
    std::function<void(Picoseconds)> resume;
    // Who watches the console's TX line and the DHT11's data line.
    std::vector<LineObserver *> lines;
};

} // namespace veskar::emu
