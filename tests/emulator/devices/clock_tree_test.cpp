// The clock tree: XOSC, PLL_SYS and CLOCKS together, as firmware brings
// them up; each register driven by its name.
#include <gtest/gtest.h>

#include "emulator/devices/clocks.h"
#include "emulator/devices/pll.h"
#include "emulator/devices/rosc.h"
#include "emulator/devices/xosc.h"

#include "fake_device_context.h"

namespace {

using namespace veskar;
using namespace veskar::emu;

// Members are built in declaration order, so context, rosc and xosc exist before pll and clocks
// take them by reference; each test gets a fresh tree.
struct ClockTree : ::testing::Test {
    FakeDeviceContext context;
    Rosc rosc{Stepping::a4};
    Xosc xosc{context, 12'000'000};
    Pll pll{context, xosc};
    Clocks clocks{context, Stepping::a4, ClockSources{rosc, xosc, pll}};

    void start_xosc()
    {
        xosc.write(xosc_reg::ctrl, 0xAA0, all);
        // The startup count is written before the enabling write, and the crystal test expects the
        // stable bit at 47 × 256 crystal cycles.
        xosc.write(xosc_reg::startup, 47, all);
        xosc.write(xosc_reg::ctrl, 0xFABAA0, all);
    }
    void start_pll()
    {
        pll.leave_reset(context.now());
        pll.write(pll_reg::cs, 1, all);
        // With the 12 MHz crystal, 125 × 12 MHz = 1.5 GHz, and the post dividers below give 1.5
        // GHz / 5 / 2 = 150 MHz, the rate the lock test expects.
        pll.write(pll_reg::fbdiv_int, 125, all);
        // 0x2D & ~0x21 = 0x0C, a power value with bits 0x21 cleared; pwr is cleared entirely only
        // after the dividers are set.
        pll.write(pll_reg::pwr, 0x2D & ~0x21u, all);
        pll.write(pll_reg::prim, (5 << 16) | (2 << 12), all);
        pll.write(pll_reg::pwr, 0, all);
    }
};

TEST_F(ClockTree, CrystalIsStableOnlyAfterItsStartupDelay)
{
    start_xosc();
    // 47 × 256 = 12032 cycles at 12 MHz, just over 1 ms.
    const Picoseconds stable = cycles_to_ps(47 * 256, 12'000'000);
    context.set_time(stable - 1);
    EXPECT_EQ(xosc.read(xosc_reg::status).value() >> 31, 0u);
    // One picosecond early the bit is still 0, and the crystal announces the exact moment it
    // changes.
    EXPECT_EQ(xosc.next_read_change(xosc_reg::status), stable);
    context.set_time(stable);
    EXPECT_EQ(xosc.read(xosc_reg::status).value() >> 31, 1u);
}

TEST_F(ClockTree, A4EntryStateIsAuxRoscAndRefDividedByFive)
{
    EXPECT_EQ(clocks.read(clocks_reg::clk_sys_ctrl).value(), 0x41u);
    EXPECT_EQ(clocks.read(clocks_reg::clk_sys_selected).value(), 0x2u);
    // The divisor sits from bit 16, so clk_ref is 48 MHz / 5 = 9.6 MHz.
    EXPECT_EQ(clocks.read(clocks_reg::clk_ref_div).value(), 5u << 16);
    EXPECT_EQ(clocks.clk_sys_hz(), 48'000'000u);
    EXPECT_EQ(clocks.clk_ref_hz(), 48'000'000u / 5);
}

// The resuscitation circuit is not modelled: the firmware's write of 0
// passes, enabling it is refused by the field's name.
TEST_F(ClockTree, ResusIsRefusedByNameAndWritingItOffPasses)
{
    clocks.write(clocks_reg::clk_sys_resus_ctrl, 0, all);
    EXPECT_TRUE(context.faults.empty());
    clocks.write(clocks_reg::clk_sys_resus_ctrl, 0x1FF, all); // ENABLE, TIMEOUT 0xFF
    EXPECT_EQ(context.faults, std::vector<std::string>{"CLOCKS: CLK_SYS_RESUS_CTRL.ENABLE not modelled"});
    // The refused enable is not stored.
    EXPECT_EQ(clocks.read(clocks_reg::clk_sys_resus_ctrl).value(), 0u);
}

TEST_F(ClockTree, SwitchingToAStoppedSourceOrGlitchingTheAuxMuxStopsTheRun)
{
    clocks.write(clocks_reg::clk_ref_ctrl, 2, all); // XOSC, not started
    // ASSERT stops the test before faults[0] is indexed if no fault was raised.
    ASSERT_EQ(context.faults.size(), 1u);
    EXPECT_NE(context.faults[0].find("not running"), std::string::npos);

    clocks.write(clocks_reg::clk_sys_ctrl, 0x01, all); // AUXSRC to PLL_SYS while aux is selected (A4 entry)
    ASSERT_EQ(context.faults.size(), 2u);
    EXPECT_NE(context.faults[1].find("glitch"), std::string::npos);
}

TEST_F(ClockTree, Pll150MHzAfterLockAndOnlyThen)
{
    start_xosc();
    // 2 ms is past the crystal's stable point of about 1.003 ms, so the PLL starts on a running
    // reference.
    context.set_time(milliseconds(2));
    start_pll();
    EXPECT_EQ(pll.read(pll_reg::cs).value() >> 31, 0u);
    EXPECT_EQ(pll.hz(context.now()), 0u);
    // Jumping to the time cs announces brings the lock bit and the 150 MHz output together.
    context.set_time(pll.next_read_change(pll_reg::cs));
    EXPECT_EQ(pll.read(pll_reg::cs).value() >> 31, 1u);
    EXPECT_EQ(pll.hz(context.now()), 150'000'000u);

    // Moving SRC off aux before changing AUXSRC avoids the glitch fault of the previous test.
    clocks.write(clocks_reg::clk_sys_ctrl, 0x40, all); // off aux first (SRC = clk_ref)
    clocks.write(clocks_reg::clk_sys_ctrl, 0x00, all); // AUXSRC = PLL_SYS
    clocks.write(clocks_reg::clk_sys_ctrl, 0x01, all);
    EXPECT_TRUE(context.faults.empty()) << context.faults.front();
    EXPECT_EQ(clocks.clk_sys_hz(), 150'000'000u);
}

TEST_F(ClockTree, PeriClockSourceChangesOnlyAfterItHasStopped)
{
    constexpr std::uint32_t peri_ctrl = clocks_reg::clk_peri_ctrl;
    // aux_rosc = 3 << 5 = 0x60 in the AUXSRC field; enable is the bit written, enabled the bit
    // read back.
    constexpr std::uint32_t enable = 1u << 11, enabled = 1u << 28, aux_rosc = 3u << 5;
    clocks.write(peri_ctrl, enable, all); // from clk_sys (48 MHz ROSC at A4 entry)
    context.set_time(microseconds(1));
    EXPECT_TRUE(clocks.read(peri_ctrl).value() & enabled);
    clocks.write(peri_ctrl, 0, all);
    EXPECT_TRUE(clocks.read(peri_ctrl).value() & enabled) << "stops two source cycles later";
    // Changing AUXSRC while the clock still runs is refused as a glitch.
    clocks.write(peri_ctrl, aux_rosc, all);
    ASSERT_EQ(context.faults.size(), 1u);
    EXPECT_NE(context.faults[0].find("glitch"), std::string::npos);
    context.set_time(clocks.next_read_change(peri_ctrl));
    EXPECT_FALSE(clocks.read(peri_ctrl).value() & enabled);
    // Once stopped, enabling with the new source raises no further fault.
    clocks.write(peri_ctrl, aux_rosc | enable, all);
    EXPECT_EQ(context.faults.size(), 1u);
    EXPECT_EQ(clocks.clk_peri_hz(), 48'000'000u);
}

} // namespace
