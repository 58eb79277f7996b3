// How the chip is built for a run: its stepping, how strict its registers
// are, how the core treats polling loops, and the timer's start.
#pragma once

#include <cstdint>

#include "emulator/time/stepping.h"

namespace veskar::emu {

struct ChipConfig {
    Stepping stepping = Stepping::a4;
    // Unmodelled registers stop the run; otherwise they read 0, ignore
    // writes and are counted.
    bool strict = true;
    // Skip GPIO polling loops to the line's next edge, in place of
    // summarising them (summarise_gpio_polls then has no effect). Pulse
    // widths stay exact, but a loop bounded by a poll count then lasts fewer
    // polls than on the chip.
    bool skip_gpio_polls = false;
    // Run the iterations of a pure GPIO polling loop (read the pin, compare,
    // count down) in one step up to the line's next change, leaving the
    // registers, the poll count and the time exactly as iterating would.
    // Off: every iteration runs on the core.
    bool summarise_gpio_polls = true;
    // TIMER0's count when it leaves reset, in microseconds.
    std::uint64_t timer_start = 0;
};

} // namespace veskar::emu
