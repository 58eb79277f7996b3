// How fast the run goes, decided from another thread: paused, one step at a
// time, or at a multiple of real time (1, 10, 100, or as fast as it goes).
// Lives on the run's thread and is asked at every progress report; the other
// thread changes it through the command queue, whose commands run here too,
// also while the run waits for the wall clock or stands paused.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "base/pace_clock.h"
#include "base/virtual_time.h"
#include "emulator/run/command_queue.h"

namespace veskar::emu {

class RunPace {
public:
    // As fast as it goes: no waiting for the wall clock.
    static constexpr double unpaced = 0;
    // How much virtual time a step runs before the run stands again.
    static constexpr Picoseconds step_length = milliseconds(1);

    // `leave` (may be empty) is asked while paused: true ends the pause
    // (the program is told to stop).
    RunPace(CommandQueue &commands, double speed, std::function<bool()> leave);

    // The run's thread, at each progress report at virtual time `now`: runs
    // posted commands, stands while paused, and waits until the wall clock
    // has caught up with `now` at the chosen speed.
    void keep_pace(Picoseconds now);

    // The run's thread (from posted commands).
    void pause() { paused_ = true; }
    void resume();
    void step();
    void set_speed(double times_real_time);
    // The virtual clock restarts from `now` (after a reset, say).
    void restart(Picoseconds now);

    bool paused() const { return paused_; }
    double speed() const { return speed_; }

private:
    void stand_paused(Picoseconds now);

    CommandQueue &commands_;
    double speed_;
    std::function<bool()> leave_;
    bool paused_ = false;
    // A step under way stands again once virtual time reaches this.
    std::optional<Picoseconds> step_end_;
    bool step_requested_ = false;
    bool restart_due_ = true;
    // A new speed waits to be tied to the run's time at the next report.
    bool speed_change_due_ = false;
    PaceClock clock_;
};

} // namespace veskar::emu
