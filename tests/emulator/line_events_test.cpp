// The board's line observers move by events on the chip's scheduler: one
// hears settled() when the lines are known further or when it asked for
// it, never on a fixed tick. (The sensor line's own changes as events:
// devices/data_line_test.cpp.)

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "emulator/board/line_observer.h"
#include "emulator_test_support.h"

namespace {

using namespace veskar;
using namespace veskar::emu;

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
