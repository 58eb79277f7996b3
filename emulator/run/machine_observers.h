// Who is told what while the machine runs. The machine keeps one of these
// and its parts refer to it, so whatever is registered outlives a reset:
// the parts built anew find it where it was.
#pragma once

#include <functional>
#include <vector>

#include "base/virtual_time.h"
#include "emulator/board/board_observers.h"

namespace veskar::emu {

struct CycleBoundary;

// The board's observers (console bytes, line changes), and the run's.
struct MachineObservers : BoardObservers {
    std::function<void(const CycleBoundary &)> cycle;
    // Told the virtual time the run has reached, often enough to keep a
    // pace, in the order they registered.
    std::vector<std::function<void(Picoseconds)>> progress;
    // A debugger resumes the core from this time.
    std::function<void(Picoseconds)> resume;
    // The machine is about to be reset.
    std::vector<std::function<void()>> reset;
};

} // namespace veskar::emu
