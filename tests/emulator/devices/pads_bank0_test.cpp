// PADS_BANK0 on its own: isolation and what a reset does to it.
#include <gtest/gtest.h>

#include "emulator/devices/pads_bank0.h"

#include "fake_device_context.h"

namespace {

using namespace veskar;
using namespace veskar::emu;

TEST(PadsModel, IsolationHoldsTheStateUntilClearedAndSurvivesAPadsReset)
{
    FakeDeviceContext context;
    PadsBank0 pads(context);
    // What the pin drives (output enable, level), as the pin logic would
    // answer, and which pins the pads asked about.
    std::pair<bool, bool> driving{false, false};
    std::vector<unsigned> asked;
    pads.on_isolate([&](unsigned gpio) {
        asked.push_back(gpio);
        return driving;
    });
    constexpr std::uint32_t gpio4 = pads_bank0_reg::gpio0 + 4 * 4;
    // Pull-up on while still isolated: the pad keeps its reset pull-down.
    pads.write(gpio4, 0x148, all);
    EXPECT_TRUE(pads.pad(4).pull_down);
    EXPECT_FALSE(pads.pad(4).pull_up);
    EXPECT_TRUE(asked.empty()) << "isolated since power-on: nothing new to hold";
    pads.write(gpio4, 0x048, all); // ISO cleared
    EXPECT_TRUE(pads.pad(4).pull_up);
    EXPECT_FALSE(pads.pad(4).pull_down);
    driving = {true, false};
    pads.write(gpio4, 0x148, all); // isolate again: holds what the pin drives now
    EXPECT_EQ(asked, std::vector<unsigned>{4});
    EXPECT_TRUE(pads.pad(4).held_oe);
    EXPECT_FALSE(pads.pad(4).held_out);
    // While isolated the pad keeps what it held, whatever the pin does now.
    driving = {false, true};
    pads.write(gpio4, 0x14C, all);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_TRUE(pads.pad(4).held_oe);
    EXPECT_FALSE(pads.pad(4).held_out);
    EXPECT_FALSE(pads.pad(4).pull_down) << "the pulls are held too";
    pads.write(gpio4, 0x148, all);
    pads.enter_reset(0);
    EXPECT_EQ(pads.read(gpio4).value(), 0x148u) << "an isolated pad ignores a RESETS reset";
    pads.write(gpio4, 0x048, all);
    pads.enter_reset(0);
    EXPECT_EQ(pads.read(gpio4).value(), 0x016u) << "a free pad returns to reset values, ISO kept clear";
}

} // namespace
