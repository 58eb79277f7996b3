// Keeps a virtual clock from running ahead of the wall clock, so console
// output appears at the pace the real board would produce it. A run that
// falls behind (a busy host) goes on from where it is instead of bursting to
// catch up, and says once per such episode how far behind it fell.
#pragma once

#include <chrono>
#include <string>

#include "base/pace_clock.h"
#include "base/virtual_time.h"

namespace veskar::tool {

class WallClockPacer {
public:
    // `program` names the run in the line said after a slip (empty: say nothing).
    explicit WallClockPacer(std::string program = {}) : program_(std::move(program)) {}
    WallClockPacer(const WallClockPacer &) = delete;
    WallClockPacer &operator=(const WallClockPacer &) = delete;
    WallClockPacer(WallClockPacer &&) = default;
    WallClockPacer &operator=(WallClockPacer &&) = default;
    // Says an episode still under way.
    ~WallClockPacer() { finish(); }

    // Ties virtual time `now` to the present moment.
    void restart(Picoseconds now);
    // Waits until as much real time has passed as virtual time since the
    // origin; more than PaceClock::slip_after late, moves the origin instead.
    void keep_pace(Picoseconds now);
    // The run ends: an episode of lagging still under way is told now.
    void finish();

private:
    void say(PaceClock::Clock::duration lag) const;

    std::string program_;
    PaceClock clock_;
};

} // namespace veskar::tool
