// The board's lines move by events on the chip's scheduler: the sensor
// line's changes happen at their own times without anyone reading the pin,
// and a line observer hears settled() when the lines are known further or
// when it asked for it, never on a fixed tick.

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "emulator/board/line_observer.h"
#include "emulator/devices/data_line.h"
#include "emulator/time/event_scheduler.h"
#include "emulator_test_support.h"

namespace {

using namespace veskar;
using namespace veskar::emu;

// A device that pulls the line low over fixed stretches.
class PullingDevice final : public sensor::LineDevice {
public:
    explicit PullingDevice(std::vector<std::pair<Picoseconds, Picoseconds>> lows) : lows_(std::move(lows)) {}
    void host_drive_changed(Picoseconds, sensor::HostDrive) override {}
    bool pulls_low(Picoseconds now) override
    {
        looks.push_back(now);
        return std::any_of(lows_.begin(), lows_.end(), [now](const auto &s) { return now >= s.first && now < s.second; });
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
    std::vector<Picoseconds> looks; // the times pulls_low was asked
private:
    std::vector<std::pair<Picoseconds, Picoseconds>> lows_;
};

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
        PullingDevice device(lows);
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
    PullingDevice device({{us(30), us(110)}});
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

// Records what the board tells it, and asks to be settled once a while
// after the sensor line's last change.
class QuietWatcher final : public LineObserver {
public:
    static constexpr Picoseconds quiet = milliseconds(100);
    void line_changed(Line line, Picoseconds t, LineValue) override
    {
        if (line == Line::dht)
            last_dht = t;
    }
    void settled(Picoseconds t) override
    {
        settles.push_back(t);
        if (last_dht && t >= last_dht + quiet)
            answered = last_dht;
    }
    Picoseconds settle_by() const override { return last_dht && answered != last_dht ? last_dht + quiet : never; }

    Picoseconds last_dht = 0, answered = 0;
    std::vector<Picoseconds> settles;
};

TEST(LineObserverEvents, AQuietStretchEndsOnTheObserversOwnEventAndNothingElseTicks)
{
    sensor::Dht11Model model(sensor::Dht11Config{});
    Machine machine(load_image(emu_test::real_elf().string()), {}, &model);
    QuietWatcher watcher;
    machine.add_line_observer(watcher);
    std::vector<Picoseconds> bytes;
    machine.add_console_sink([&](std::uint8_t, Picoseconds at) { bytes.push_back(at); });
    ASSERT_EQ(machine.run(1).reason, StopReason::cycles_reached);
    const Picoseconds pause = machine.now();
    ASSERT_NE(watcher.last_dht, 0u) << "the firmware read the sensor";
    ASSERT_FALSE(bytes.empty());
    ASSERT_LT(bytes.back(), watcher.last_dht + QuietWatcher::quiet) << "the reading line is out well before";
    ASSERT_LT(pause, watcher.last_dht + QuietWatcher::quiet);

    // A second of the report pause: the lines stand still, so the one
    // settle is the watcher's own, at the moment it asked for.
    machine.run_until_time(pause + milliseconds(1000));
    std::vector<Picoseconds> in_pause;
    std::copy_if(watcher.settles.begin(), watcher.settles.end(), std::back_inserter(in_pause),
                 [pause](Picoseconds t) { return t > pause; });
    EXPECT_EQ(in_pause, std::vector<Picoseconds>{watcher.last_dht + QuietWatcher::quiet});
}

} // namespace
