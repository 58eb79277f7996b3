/*
 * Keeps simulated time in step with the host's steady clock. keep_pace sleeps until the wall time
 * at which a simulated time is due; when the run had been lagging and is back on pace, it reports
 * how far behind it fell. restart() ties a simulated time to the current wall time, and finish()
 * reports a lag episode that is still open at the end.
 */
#include "tool_common/wall_clock_pacer.h"

#include <cstdio>
#include <thread>

namespace veskar::tool {

void WallClockPacer::restart(Picoseconds now) { clock_.restart(now, std::chrono::steady_clock::now()); }

void WallClockPacer::keep_pace(Picoseconds now)
{
    const auto wall = std::chrono::steady_clock::now();
    const auto due = clock_.due(now, wall);
    // Already late: no sleep, and the lag episode stays open.
    if (due <= wall)
        return;
    // Back on pace: an episode of lagging is over.
    if (const auto lag = clock_.episode_over())
        say(*lag);
    std::this_thread::sleep_until(due);
}

void WallClockPacer::finish()
{
    if (const auto lag = clock_.episode_over())
        say(*lag);
}

void WallClockPacer::say(PaceClock::Clock::duration lag) const
{
    // An empty program name silences the report.
    if (program_.empty())
        return;
    std::fprintf(stderr, "%s: fell %.3f s behind real time (a busy host); the run went on from there instead of catching up\n",
                 program_.c_str(), std::chrono::duration<double>(lag).count());
}

} // namespace veskar::tool
