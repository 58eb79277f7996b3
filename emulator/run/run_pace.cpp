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

void RunPace::set_speed(double times_real_time)
{
    speed_ = times_real_time;
    restart_due_ = true;
}

void RunPace::restart(Picoseconds now)
{
    virtual_origin_ = now;
    wall_origin_ = std::chrono::steady_clock::now();
    restart_due_ = false;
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
    if (speed_ == unpaced)
        return;
    const double wall_seconds = static_cast<double>(now - virtual_origin_) / 1e12 / speed_;
    const auto due = wall_origin_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        std::chrono::duration<double>(wall_seconds));
    // Waiting on the queue, so a pause or a new speed acts at once.
    while (std::chrono::steady_clock::now() < due) {
        if (!commands_.run_pending_until(due))
            continue;
        if (paused_ || restart_due_)
            return keep_pace(now);
    }
}

} // namespace veskar::emu
