#include "emulator/run/run_pace.h"

#include <optional>

namespace veskar::emu {

namespace {
// How often a paused run looks at `leave` (Ctrl-C) when no command comes.
constexpr auto pause_poll = std::chrono::milliseconds(50);
} // namespace

RunPace::RunPace(CommandQueue &commands, double speed, std::function<bool()> leave)
    : commands_(commands), speed_(speed), leave_(std::move(leave))
{
}

void RunPace::resume()
{
    paused_ = false;
    step_end_.reset();
    restart_due_ = true;
}

void RunPace::step()
{
    step_requested_ = true;
}

// The run does not move ahead of the wall clock for a new speed: the time
// it is ahead still passes, at the new speed (PaceClock::change_speed).
void RunPace::set_speed(double times_real_time)
{
    speed_ = times_real_time;
    speed_change_due_ = true;
}

void RunPace::restart(Picoseconds now)
{
    clock_.change_speed(speed_, now, std::chrono::steady_clock::now());
    clock_.restart(now, std::chrono::steady_clock::now());
    restart_due_ = false;
    speed_change_due_ = false;
}

void RunPace::stand_paused(Picoseconds now)
{
    while (paused_ && !step_requested_) {
        if (leave_ && leave_())
            return;
        commands_.run_pending_until(std::chrono::steady_clock::now() + pause_poll);
    }
    if (paused_ && step_requested_) {
        step_requested_ = false;
        step_end_ = now + step_length;
    }
    // The pace takes up from here, without a burst to catch up the pause.
    restart_due_ = true;
}

void RunPace::keep_pace(Picoseconds now)
{
    commands_.run_pending();
    if (step_end_ && now >= *step_end_)
        step_end_.reset();
    if (paused_ && !step_end_)
        stand_paused(now);
    if (restart_due_)
        restart(now);
    if (speed_change_due_) {
        clock_.change_speed(speed_, now, std::chrono::steady_clock::now());
        speed_change_due_ = false;
    }
    if (speed_ == unpaced)
        return;
    // Behind the wall clock by more than a little, the run goes on from
    // where it is rather than bursting to catch up (the page shows the
    // speed it reaches).
    const auto due = clock_.due(now, std::chrono::steady_clock::now());
    clock_.episode_over();
    // Waiting on the queue, so a pause or a new speed acts at once.
    while (std::chrono::steady_clock::now() < due) {
        if (!commands_.run_pending_until(due))
            continue;
        if (paused_ || restart_due_ || speed_change_due_)
            return keep_pace(now);
    }
}

} // namespace veskar::emu
