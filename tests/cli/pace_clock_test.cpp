// The wall-clock pace's origin, with the wall clock given: a lag caught up
// while small, the origin moved (once told) when large, and a new speed
// that does not move the run ahead of the wall clock.
#include <gtest/gtest.h>

#include "base/pace_clock.h"

namespace {

using veskar::milliseconds;
using veskar::PaceClock;
using Ms = std::chrono::milliseconds;

const PaceClock::Clock::time_point t0{};

TEST(PaceClock, ASmallLagIsCaughtUpALargeOneMovesTheOriginAndIsToldOnce)
{
    PaceClock clock;
    clock.restart(0, t0);
    EXPECT_EQ(clock.due(milliseconds(100), t0 + Ms(50)), t0 + Ms(100)) << "ahead: wait for the wall clock";
    EXPECT_EQ(clock.due(milliseconds(100), t0 + Ms(130)), t0 + Ms(100)) << "30 ms behind: caught up, no wait";
    EXPECT_FALSE(clock.episode_over());

    // 500 ms behind (the host stalled): the run goes on from here.
    EXPECT_EQ(clock.due(milliseconds(200), t0 + Ms(700)), t0 + Ms(700));
    EXPECT_EQ(clock.due(milliseconds(300), t0 + Ms(700)), t0 + Ms(800)) << "the next 100 ms take 100 ms, no burst";
    // Behind again within the same episode: it adds up.
    EXPECT_EQ(clock.due(milliseconds(300), t0 + Ms(900)), t0 + Ms(900));
    const auto lag = clock.episode_over();
    ASSERT_TRUE(lag);
    EXPECT_EQ(std::chrono::duration_cast<Ms>(*lag), Ms(500 + 100));
    EXPECT_FALSE(clock.episode_over()) << "told once";
}

// A speed command while the run is ahead of the wall clock: the time it is
// ahead still passes (at the new speed), however many commands come.
TEST(PaceClock, ANewSpeedKeepsTheRunBehindTheWallClock)
{
    PaceClock clock;
    clock.restart(0, t0);
    // The run has reached 12 ms while the wall clock is at 2 ms.
    for (int i = 0; i < 100; ++i)
        clock.change_speed(1, milliseconds(12), t0 + Ms(2));
    EXPECT_EQ(clock.due(milliseconds(12), t0 + Ms(2)), t0 + Ms(12));

    clock.change_speed(10, milliseconds(12), t0 + Ms(2));
    EXPECT_EQ(clock.due(milliseconds(12), t0 + Ms(2)), t0 + Ms(3)) << "10 ms ahead at x10: 1 ms";
    EXPECT_EQ(clock.due(milliseconds(112), t0 + Ms(3)), t0 + Ms(13));

    // From as fast as it goes (0), the run is where the wall clock is.
    clock.change_speed(0, milliseconds(500), t0 + Ms(20));
    clock.change_speed(1, milliseconds(900), t0 + Ms(30));
    EXPECT_EQ(clock.due(milliseconds(1000), t0 + Ms(30)), t0 + Ms(130));
}

} // namespace
