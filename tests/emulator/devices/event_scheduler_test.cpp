// The event scheduler every timed device puts its moments on.
#include <gtest/gtest.h>

#include "emulator/time/event_scheduler.h"

namespace {

using namespace veskar;
using namespace veskar::emu;

TEST(EventSchedule, FiresDueEventsEarliestFirstEachAtItsOwnTime)
{
    EventScheduler events;
    std::vector<std::pair<char, Picoseconds>> fired;
    const EventScheduler::Source a = events.add_source([&](Picoseconds at) { fired.emplace_back('a', at); });
    // b exists before its lambda is stored, so the callback can reschedule its own source by
    // reference.
    EventScheduler::Source b = 0;
    b = events.add_source([&](Picoseconds at) {
        fired.emplace_back('b', at);
        if (at == 20)
            events.schedule(b, 25); // a device schedules its next event as one fires
    });
    events.schedule(a, 30, 3);
    events.schedule(b, 20);
    EXPECT_EQ(events.next_due(), 20u);
    EXPECT_EQ(events.next_wake([](unsigned irq) { return irq == 3; }), 30u) << "b raises no line";
    events.run_due(19);
    EXPECT_TRUE(fired.empty());
    // b's event at 25, added while running, still fires within this call, before a's at 30.
    events.run_due(40);
    EXPECT_EQ(fired, (std::vector<std::pair<char, Picoseconds>>{{'b', 20}, {'b', 25}, {'a', 30}}));
    EXPECT_EQ(events.next_due(), veskar::never);
    events.schedule(a, 50);
    // Cancelling drops a's pending event, leaving nothing due.
    events.cancel(a);
    EXPECT_EQ(events.next_due(), veskar::never);
}

} // namespace
