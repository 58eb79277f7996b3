// TIMER0 on its own: the count, the alarms and their interrupt outputs,
// peeks and resets, on a hand-held clock.
#include <gtest/gtest.h>

#include <map>

#include "emulator/devices/timer.h"
#include "emulator/time/event_scheduler.h"

#include "fake_device_context.h"

namespace {

using namespace veskar;
using namespace veskar::emu;

// Interrupt lines as a device drove them last.
struct RecordedLines : InterruptLines {
    void set_line(unsigned irq, bool high) override { levels[irq] = high; }
    std::map<unsigned, bool> levels;
};

// Where the test connects the timer's first interrupt output, as the chip
// connects TIMER0_IRQ_0.
constexpr unsigned first_line = 0;

class TimerModel : public ::testing::Test {
protected:
    void SetUp() override { timer.leave_reset(0); }
    FakeDeviceContext context;
    EventScheduler events;
    RecordedLines lines;
    // One tick per microsecond from t = 0.
    TickSchedule ticks{true, microseconds(1), microseconds(1)};
    Timer timer{context, events, InterruptOutputs(lines, first_line), [this] { return ticks; },
                [] { return 150'000'000ULL; }, 0xFFFF'FF00};
};

TEST_F(TimerModel, CountsTicksFromItsStartValue)
{
    context.set_time(microseconds(10) + 1);
    EXPECT_EQ(timer.read(timer_reg::timerawl).value(), 0xFFFF'FF0Au);
    context.set_time(microseconds(0x100));
    EXPECT_EQ(timer.read(timer_reg::timerawl).value(), 0u) << "low word wraps";
    EXPECT_EQ(timer.read(timer_reg::timerawh).value(), 1u) << "high word carries";
}

// A debugger's look (peek) changes nothing: TIMELR latches TIMEHR only when
// the core reads it, and a due alarm shows in INTR without being latched.
TEST_F(TimerModel, PeekLatchesNothing)
{
    context.set_time(microseconds(0x100));
    EXPECT_EQ(timer.peek(timer_reg::timelr).value(), 0u);
    EXPECT_EQ(timer.peek(timer_reg::timehr).value(), 0u) << "peeking TIMELR latched the high word";
    EXPECT_EQ(timer.read(timer_reg::timelr).value(), 0u);
    EXPECT_EQ(timer.peek(timer_reg::timehr).value(), 1u);

    timer.write(timer_reg::alarm0, 0x10, all);
    context.set_time(microseconds(0x120));
    EXPECT_EQ(timer.peek(timer_reg::intr).value(), 1u);
    EXPECT_EQ(timer.peek(timer_reg::armed).value(), 0u);
    EXPECT_EQ(timer.next_event(), microseconds(0x110)) << "the alarm is still armed inside";
    EXPECT_EQ(timer.read(timer_reg::intr).value(), 1u);
    EXPECT_EQ(timer.next_event(), veskar::never);
}

TEST_F(TimerModel, AlarmMatchesTheLowWordThenDisarmsAndLatchesItsInterrupt)
{
    timer.write(timer_reg::inte, 1, all);
    timer.write(timer_reg::alarm0, 0xFFFF'FF00 + 500, all);
    EXPECT_EQ(timer.read(timer_reg::armed).value(), 1u);
    EXPECT_EQ(timer.irq_rise(0), microseconds(500));
    context.set_time(microseconds(500) - 1);
    EXPECT_EQ(timer.read(timer_reg::intr).value(), 0u);
    context.set_time(microseconds(500));
    EXPECT_EQ(timer.read(timer_reg::intr).value(), 1u);
    EXPECT_EQ(timer.read(timer_reg::armed).value(), 0u);
    EXPECT_EQ(timer.read(timer_reg::ints).value(), 1u);
    timer.write(timer_reg::intr, 1, all); // write 1 to clear
    EXPECT_EQ(timer.read(timer_reg::ints).value(), 0u);
}

TEST_F(TimerModel, AlarmInThePastFiresOnlyAfterTheWrap)
{
    context.set_time(microseconds(100));
    timer.write(timer_reg::inte, 1, all);
    timer.write(timer_reg::alarm0, 0xFFFF'FF00 + 50, all);
    // The low word passes 0xFFFFFF32 again 2^32 - 50 ticks on.
    const Picoseconds fire = microseconds(100) + microseconds((1ULL << 32) - 50);
    EXPECT_EQ(timer.irq_rise(0), fire);
    EXPECT_EQ(timer.next_event(), fire);
    context.set_time(fire - 1);
    EXPECT_EQ(timer.read(timer_reg::intr).value(), 0u) << "fired before the wrap";
    context.set_time(fire);
    EXPECT_EQ(timer.read(timer_reg::intr).value(), 1u);
}

TEST_F(TimerModel, RateChangeKeepsTheCount)
{
    context.set_time(microseconds(100));
    const std::uint32_t before = timer.read(timer_reg::timerawl).value();
    ticks = {true, microseconds(100) + microseconds(5), microseconds(5)}; // 5x slower from now on
    timer.rate_changed();
    context.set_time(microseconds(150));
    EXPECT_EQ(timer.read(timer_reg::timerawl).value(), before + 10);
}

// Each alarm puts its moment on the scheduler; when time reaches it, the
// timer latches it and drives its own output n (here line n). With
// its interrupt disabled the event raises no line, so it wakes nothing.
TEST_F(TimerModel, AlarmsScheduleTheirMomentsAndDriveTheirOwnIrqLines)
{
    for (unsigned n = 0; n < Timer::alarm_count; ++n) {
        SCOPED_TRACE(n);
        const Picoseconds due = context.now() + microseconds(100);
        timer.write(timer_reg::inte, 1u << n, all);
        timer.write(timer_reg::alarm0 + 4 * n, timer.read(timer_reg::timerawl).value() + 100, all);
        EXPECT_EQ(events.next_due(), due);
        EXPECT_EQ(events.next_wake([&](unsigned irq) { return irq == n; }), due) << "the event raises IRQ n";
        EXPECT_FALSE(lines.levels[n]);
        context.set_time(due - 1);
        events.run_due(context.now());
        EXPECT_FALSE(lines.levels[n]) << "raised early";
        context.set_time(due);
        events.run_due(context.now());
        EXPECT_TRUE(lines.levels[n]) << "IRQ n is high once the alarm fired";
        EXPECT_EQ(events.next_due(), veskar::never);
        timer.write(timer_reg::intr, 1u << n, all);
        EXPECT_FALSE(lines.levels[n]) << "clearing INTR lowers the line";
    }
    timer.write(timer_reg::inte, 0, all);
    timer.write(timer_reg::alarm0, timer.read(timer_reg::timerawl).value() + 100, all);
    EXPECT_NE(events.next_due(), veskar::never) << "the alarm still comes due";
    EXPECT_EQ(events.next_wake([](unsigned) { return true; }), veskar::never) << "but raises no line";
}

// LOCKED, once set, ignores writes and stops the count from being loaded,
// until a RESETS reset.
TEST_F(TimerModel, LockedStaysSetAndBlocksLoadingTheCountUntilReset)
{
    timer.write(timer_reg::timelw, 0x10, all);
    timer.write(timer_reg::timehw, 0x2, all);
    EXPECT_EQ(timer.read(timer_reg::timerawh).value(), 0x2u) << "a write of the high word loads the count";
    timer.write(timer_reg::locked, 1, all);
    timer.write(timer_reg::locked, 0, all);
    EXPECT_EQ(timer.read(timer_reg::locked).value(), 1u) << "a 0 written to LOCKED cleared it";
    timer.write(timer_reg::timelw, 0, all);
    timer.write(timer_reg::timehw, 0x7, all);
    EXPECT_EQ(timer.read(timer_reg::timerawh).value(), 0x2u) << "a locked count was loaded";
    timer.enter_reset(context.now());
    timer.leave_reset(context.now());
    EXPECT_EQ(timer.read(timer_reg::locked).value(), 0u);
}

// A RESETS reset puts the whole block back as it comes out of reset: a
// latched alarm interrupt, an armed alarm and its line do not survive it,
// or the firmware's first alarm after a reset would fire at once.
TEST_F(TimerModel, AResetClearsLatchedInterruptsArmedAlarmsAndTheirLines)
{
    timer.write(timer_reg::inte, 0b11, all);
    timer.write(timer_reg::alarm0, timer.read(timer_reg::timerawl).value() + 10, all);
    timer.write(timer_reg::alarm0 + 4, timer.read(timer_reg::timerawl).value() + 1000, all);
    context.set_time(microseconds(10));
    events.run_due(context.now());
    ASSERT_EQ(timer.read(timer_reg::intr).value(), 1u);
    ASSERT_TRUE(lines.levels[0]);
    ASSERT_EQ(timer.read(timer_reg::armed).value(), 0b10u);

    timer.enter_reset(context.now());
    context.set_time(microseconds(20));
    timer.leave_reset(context.now());
    EXPECT_EQ(timer.read(timer_reg::intr).value(), 0u);
    EXPECT_EQ(timer.read(timer_reg::ints).value(), 0u);
    EXPECT_EQ(timer.read(timer_reg::inte).value(), 0u);
    EXPECT_EQ(timer.read(timer_reg::armed).value(), 0u);
    EXPECT_FALSE(lines.levels[0]) << "the latched interrupt's line stayed high";
    EXPECT_FALSE(lines.levels[1]);
    EXPECT_EQ(events.next_due(), veskar::never) << "an alarm armed before the reset still comes due";
    context.set_time(microseconds(2000));
    events.run_due(context.now());
    EXPECT_EQ(timer.read(timer_reg::intr).value(), 0u);
}

} // namespace
