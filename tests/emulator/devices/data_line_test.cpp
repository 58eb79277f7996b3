// The sensor's data line: the pin against the device's pulls.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "emulator/devices/data_line.h"
#include "emulator/time/event_scheduler.h"

namespace {

using namespace veskar;
using namespace veskar::emu;

// A device that pulls the line low over fixed stretches of time.
class ScriptedDevice final : public sensor::LineDevice {
public:
    explicit ScriptedDevice(std::vector<std::pair<Picoseconds, Picoseconds>> lows) : lows_(std::move(lows)) {}
    void host_drive_changed(Picoseconds, sensor::HostDrive) override {}
    bool pulls_low(Picoseconds now) override
    {
        looks.push_back(now);
        return std::any_of(lows_.begin(), lows_.end(), [&](const auto &low) { return now >= low.first && now < low.second; });
    }
    Picoseconds next_change(Picoseconds now) const override
    {
        Picoseconds next = never;
        for (const auto &[from, to] : lows_)
            for (const Picoseconds edge : {from, to})
                if (edge > now)
                    next = std::min(next, edge);
        return next;
    }

    // Configured anew from outside the line (as the soak tool does between
    // report cycles): the device says so by its revision.
    void replace(std::vector<std::pair<Picoseconds, Picoseconds>> lows)
    {
        lows_ = std::move(lows);
        revised();
    }

    std::vector<Picoseconds> looks; // the times pulls_low was asked

private:
    std::vector<std::pair<Picoseconds, Picoseconds>> lows_;
};

// The pin drives high over [drive_from, drive_to) against the device's lows:
// where they overlap the two contend. The pin wins what the chip reads; the
// stretches are counted, traced or not, and a trace shows each of them.
TEST(SensorLine, PinDrivingHighWhileTheDevicePullsLowIsContentionCountedAndTraced)
{
    using Stretch = std::pair<Picoseconds, Picoseconds>;
    struct Case {
        const char *what;
        Picoseconds drive_from, drive_to;
        std::vector<Stretch> lows;
        std::uint64_t count;
        Picoseconds longest;
    };
    const auto us = [](std::uint64_t n) { return microseconds(n); };
    const Case cases[] = {
        {"the sensor answers before the pin lets go", us(0), us(40), {{us(30), us(110)}}, 1, us(10)},
        {"the sensor answers after the pin lets go", us(0), us(40), {{us(45), us(110)}}, 0, 0},
        {"two pulls under one drive", us(0), us(40), {{us(10), us(20)}, {us(25), us(28)}}, 2, us(10)},
        {"the pin drives high into a pull already there", us(50), us(62), {{us(30), us(110)}}, 1, us(12)},
    };
    for (const Case &c : cases) {
        for (const bool traced : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (traced ? ", traced" : ", untraced"));
            ScriptedDevice device(c.lows);
            DataLine line(&device);
            std::vector<std::pair<Picoseconds, WireState>> trace;
            if (traced)
                line.on_change([&](Picoseconds t, WireState s) { trace.emplace_back(t, s); });
            line.set_pin(c.drive_from, sensor::HostDrive::high, sensor::Pull::up);
            for (Picoseconds t = c.drive_from; t < c.drive_to; t += us(1))
                EXPECT_TRUE(line.level(t)) << "the pin wins what the chip reads";
            line.set_pin(c.drive_to, sensor::HostDrive::released, sensor::Pull::up);
            EXPECT_TRUE(line.level(us(200)));
            EXPECT_EQ(line.contention().count, c.count);
            EXPECT_EQ(line.contention().longest, c.longest);
            if (!traced)
                continue;
            const auto contended = std::count_if(trace.begin(), trace.end(),
                                                 [](const auto &change) { return change.second == WireState::contended; });
            EXPECT_EQ(static_cast<std::uint64_t>(contended), c.count);
            for (std::size_t i = 1; i < trace.size(); ++i) {
                EXPECT_LT(trace[i - 1].first, trace[i].first) << "in time order";
                EXPECT_NE(trace[i - 1].second, trace[i].second) << "changes only";
            }
        }
    }
}

// While watched, the line's changes are events on the chip's scheduler,
// each at the device's own time, without anyone reading the pin.
using Change = std::pair<Picoseconds, WireState>;

TEST(SensorLineEvents, AWatchedLineChangesAsScheduledEventsAtTheDevicesOwnTimes)
{
    const auto us = [](std::uint64_t n) { return microseconds(n); };
    const std::vector<std::pair<Picoseconds, Picoseconds>> lows = {{us(30), us(110)}, {us(150), us(160)}};
    const std::vector<Change> every = {
        {0, WireState::high}, {us(30), WireState::low}, {us(110), WireState::high}, {us(150), WireState::low}, {us(160), WireState::high}};
    struct Case {
        const char *what;
        Picoseconds read_at; // the chip reads the pin here first (0: never)
    };
    for (const Case &c : {Case{"nobody reads the pin", 0}, Case{"the pin is read past the first two", us(120)}}) {
        SCOPED_TRACE(c.what);
        ScriptedDevice device(lows);
        EventScheduler events;
        DataLine line(&device);
        line.schedule_changes_on(events);
        EXPECT_EQ(events.next_due(), never) << "nobody watches: nothing is scheduled";

        std::vector<Change> told;
        line.on_change([&](Picoseconds t, WireState s) { told.emplace_back(t, s); });
        line.set_pin(0, sensor::HostDrive::released, sensor::Pull::up);
        EXPECT_EQ(events.next_due(), us(30)) << "a trace watches: the first change is an event";
        if (c.read_at) {
            EXPECT_TRUE(line.level(c.read_at)) << "high between the two lows";
        }
        events.run_due(us(30) - 1);
        if (!c.read_at) {
            EXPECT_EQ(told.size(), 1u) << "nothing before its time";
        }
        events.run_due(us(200));
        EXPECT_EQ(told, every) << "each change once, at its own time, in order";
        EXPECT_EQ(events.next_due(), never) << "the device has nothing more to do";
        EXPECT_TRUE(std::is_sorted(device.looks.begin(), device.looks.end())) << "the device is asked in time order";
    }
}

TEST(SensorLineEvents, ContentionIsSeenAtItsStartWhileThePinDrivesHighUntraced)
{
    const auto us = [](std::uint64_t n) { return microseconds(n); };
    ScriptedDevice device({{us(30), us(110)}});
    EventScheduler events;
    DataLine line(&device);
    line.schedule_changes_on(events);
    line.set_pin(0, sensor::HostDrive::high, sensor::Pull::up);
    EXPECT_EQ(events.next_due(), us(30)) << "driving high: the two ends may fight, so the device's change is an event";
    events.run_due(us(50));
    EXPECT_EQ(line.contention().count, 1u) << "counted at its start, without a read of the pin";
    line.set_pin(us(60), sensor::HostDrive::released, sensor::Pull::up);
    EXPECT_EQ(line.contention().longest, us(30));
    EXPECT_EQ(events.next_due(), never) << "released and untraced: nothing is watched";
}

// The chip reads the level it would read by asking the device each time:
// repeated reads between two of the device's changes, the read at a change
// itself, and after a drive change or the device configured anew (which
// its next_change never announced).
TEST(SensorLine, RepeatedReadsFollowTheDeviceAcrossItsChangesAndItsReconfiguration)
{
    const auto us = [](std::uint64_t n) { return microseconds(n); };
    ScriptedDevice device({{us(30), us(50)}, {us(80), us(90)}});
    EventScheduler events;
    DataLine line(&device);
    line.schedule_changes_on(events);
    line.set_pin(0, sensor::HostDrive::released, sensor::Pull::up);
    struct Read {
        Picoseconds at;
        bool high;
    };
    EXPECT_TRUE(line.level(0));
    EXPECT_EQ(line.next_change(us(10)), us(30));
    for (const Read &r : {Read{us(1), true}, Read{us(10), true}, Read{us(30) - 1, true}, Read{us(30), false},
                          Read{us(40), false}, Read{us(50) - 1, false}, Read{us(50), true}, Read{us(79), true},
                          Read{us(85), false}, Read{us(90), true}, Read{us(95), true}}) {
        EXPECT_EQ(line.level(r.at), r.high) << "at " << r.at;
    }
    EXPECT_EQ(line.next_change(us(96)), never);
    device.replace({{us(100), us(120)}});
    EXPECT_EQ(line.next_change(us(96)), us(100)) << "reconfigured: the new change is seen";
    EXPECT_FALSE(line.level(us(100))) << "reconfigured: pulls low from 100 us";
    EXPECT_EQ(line.next_change(us(101)), us(120));
    device.replace({{us(0), never}}); // stuck low from now on, no change announced
    EXPECT_FALSE(line.level(us(121)));
    device.replace({});
    EXPECT_TRUE(line.level(us(122))) << "released again: the pull-up";
    line.set_pin(us(123), sensor::HostDrive::low, sensor::Pull::up);
    EXPECT_FALSE(line.level(us(124))) << "the pin drives low";
    line.set_pin(us(125), sensor::HostDrive::released, sensor::Pull::none);
    EXPECT_FALSE(line.level(us(126))) << "released without a pull: floating reads low";
}

} // namespace
