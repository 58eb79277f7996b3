// The sensor's data line: the pin against the device's pulls.
#include <gtest/gtest.h>

#include <algorithm>

#include "emulator/devices/data_line.h"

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

private:
    std::vector<std::pair<Picoseconds, Picoseconds>> lows_;
};

// The pin drives high over [drive_from, drive_to) against the device's lows:
// where they overlap the two contend. The pin wins what the host reads; the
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
            line.set_host(c.drive_from, sensor::HostDrive::high, sensor::Pull::up);
            for (Picoseconds t = c.drive_from; t < c.drive_to; t += us(1))
                EXPECT_TRUE(line.level(t)) << "the pin wins what the host reads";
            line.set_host(c.drive_to, sensor::HostDrive::released, sensor::Pull::up);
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

} // namespace
