// Where a paced run's virtual time is due on the wall clock, at a multiple
// of real time, from an origin that slips rather than bursts: a run that
// fell behind (the host was busy) goes on at its pace from where it is
// instead of racing to catch up, which would print a report cycle's lines
// in a heap. Shared by every program that paces a board; it only computes,
// the caller sleeps and says what happened.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "base/virtual_time.h"

namespace veskar {

class PaceClock {
public:
    using Clock = std::chrono::steady_clock;

    // A lag up to this is caught up (scheduling noise on a busy host); past
    // it the origin moves. Under the 2 % of a report cycle (41 ms) a console
    // checker allows a period: a lag caught up makes one period that much
    // longer and the next that much shorter, both within it, where a larger
    // one caught up would fail two periods instead of one.
    static constexpr Clock::duration slip_after = std::chrono::milliseconds(40);

    // Ties virtual time `now` to wall time `wall`.
    void restart(Picoseconds now, Clock::time_point wall)
    {
        virtual_origin_ = now;
        wall_origin_ = wall;
    }

    // A new multiple of real time from wall time `wall`, without moving the
    // run ahead of the wall clock: the virtual time the wall clock has
    // reached at the old speed (or `now`, where the run is behind it)
    // becomes the origin, so the time the run was ahead is still waited for.
    void change_speed(double speed, Picoseconds now, Clock::time_point wall)
    {
        Picoseconds reached = now;
        if (speed_ > 0) {
            const double seconds = std::chrono::duration<double>(std::max(wall - wall_origin_, Clock::duration{})).count();
            reached = virtual_origin_ + static_cast<Picoseconds>(seconds * speed_ * 1e12);
        }
        speed_ = speed;
        restart(std::min(reached, now), wall);
    }

    double speed() const { return speed_; }

    // When virtual time `now` is due, seen at wall time `wall`. A run more
    // than slip_after behind has its origin moved to (now, wall), and the
    // lag is added to the episode under way.
    Clock::time_point due(Picoseconds now, Clock::time_point wall)
    {
        const Clock::time_point at = due_at(now);
        if (wall - at > slip_after) {
            episode_lag_ += wall - at;
            in_episode_ = true;
            restart(now, wall);
            return wall;
        }
        return at;
    }

    // The run is back on pace (it had to wait for the wall clock): how far
    // behind it fell in the episode that ends here, if one did.
    std::optional<Clock::duration> episode_over()
    {
        if (!in_episode_)
            return std::nullopt;
        in_episode_ = false;
        return std::exchange(episode_lag_, Clock::duration{});
    }

private:
    Clock::time_point due_at(Picoseconds now) const
    {
        if (now <= virtual_origin_ || speed_ <= 0)
            return wall_origin_;
        const double seconds = static_cast<double>(now - virtual_origin_) / 1e12 / speed_;
        return wall_origin_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

    double speed_ = 1;
    Picoseconds virtual_origin_ = 0;
    Clock::time_point wall_origin_{};
    bool in_episode_ = false;
    Clock::duration episode_lag_{};
};

} // namespace veskar
