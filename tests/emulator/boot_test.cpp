// What happens before and around the firmware's own code: the boot ROM's
// refusal of images without a bootable IMAGE_DEF, strict stops on accesses
// the model does not cover, and the clock state each stepping's ROM leaves.

#include <gtest/gtest.h>

#include <cstring>

#include "emulator_test_support.h"

namespace {

using namespace emu_test;
using veskar::emu::FlashImage;
using veskar::emu::ImageError;
using veskar::emu::Machine;
using veskar::emu::MachineConfig;
using veskar::emu::Stepping;
using veskar::emu::StopReason;

constexpr std::uint32_t block_start_marker = 0xFFFFDED3;
constexpr std::uint32_t image_type_item = 0x0142;

std::uint32_t word(const FlashImage &f, std::size_t at)
{
    std::uint32_t w;
    std::memcpy(&w, &f.bytes[at], 4);
    return w;
}

void set_word(FlashImage &f, std::size_t at, std::uint32_t w) { std::memcpy(&f.bytes[at], &w, 4); }

std::size_t image_def_offset(const FlashImage &f)
{
    for (std::size_t at = 0; at < 4096; at += 4)
        if (word(f, at) == block_start_marker && (word(f, at + 4) & 0xFFFF) == image_type_item)
            return at;
    ADD_FAILURE() << "the real image has no IMAGE_DEF";
    return 0;
}

std::string refusal(const FlashImage &f)
{
    try {
        Machine machine(f, {}, nullptr);
    } catch (const ImageError &e) {
        return e.what();
    }
    return "";
}

TEST(Boot, RealImageWithoutItsImageDefIsRefused)
{
    FlashImage f = veskar::emu::load_image(real_elf().string());
    EXPECT_EQ(refusal(f), "");
    const std::size_t at = image_def_offset(f);

    FlashImage no_marker = f;
    set_word(no_marker, at, 0);
    EXPECT_NE(refusal(no_marker).find("IMAGE_DEF"), std::string::npos) << refusal(no_marker);

    FlashImage no_end_marker = f;
    set_word(no_end_marker, at + 16, 0);
    EXPECT_NE(refusal(no_end_marker).find("the boot ROM would not boot"), std::string::npos);

    // Flags: security Non-secure (bits 5:4 = 1), or chip RP2040 (bits 14:12 = 0).
    FlashImage non_secure = f;
    set_word(non_secure, at + 4, (word(f, at + 4) & ~(0x30u << 16)) | (0x10u << 16));
    EXPECT_NE(refusal(non_secure).find("Non-secure"), std::string::npos) << refusal(non_secure);

    FlashImage rp2040 = f;
    set_word(rp2040, at + 4, word(f, at + 4) & ~(0x7000u << 16));
    EXPECT_NE(refusal(rp2040).find("not for the RP2350"), std::string::npos) << refusal(rp2040);
}

TEST(Boot, ImageDefBeyondTheFirstFourKilobytesIsRefused)
{
    const FlashImage f = veskar::emu::load_image(real_elf().string());
    FlashImage moved = f;
    const std::size_t at = image_def_offset(f);
    std::memcpy(&moved.bytes[8192], &f.bytes[at], 20);
    set_word(moved, at, 0);
    EXPECT_NE(refusal(moved).find("first 4 KB"), std::string::npos) << refusal(moved);
}


// Each guest does one thing the chip (or the model of it) must stop or let
// pass; a breakpoint at its end means it got through.
TEST(Boot, EachGuestStopsWhereTheChipWouldOrReachesItsBreakpoint)
{
    constexpr auto breakpoint = "breakpoint (BKPT #0)";
    struct Case {
        const char *guest;
        bool strict;
        std::string fault;      // a part of the stop message (the whole of it for a breakpoint)
        std::uint64_t unmodelled_accesses = 0;
        Picoseconds stopped_before = veskar::milliseconds(100);
        std::uint32_t pc_region = 0x1000'0000; // the 64 KB the stop's PC lies in: the guest's own code
    };
    const Case cases[] = {
        {"unmodelled_read", true, "0x400A0000", 1},
        {"unmodelled_read", false, breakpoint, 1}, // lenient: read as 0 and counted
        {"uart_in_reset", true, "UART0 is held in reset"},
        {"wfe_alone", true, "WFE", 0, veskar::milliseconds(2)}, // reported, not spun (after the boot ROM's 1 ms)
        {"stack_overflow", true, "stack overflow"},             // below MSPLIM
        {"atomic_aliases", true, breakpoint},                   // aliases and narrow stores act on the register
        {"fp_without_cpacr", true, "NOCP"},
        {"fp_with_cpacr", true, breakpoint},
        {"store_to_flash", true, "write to read-only memory (flash) at 0x10001000"},
        // Execute-never regions of the default memory map: the fault names
        // where the branch went.
        {"fetch_from_peripheral", true, "instruction fetch fault", 0, veskar::milliseconds(100), 0x400A'0000},
        {"fetch_from_system", true, "instruction fetch fault", 0, veskar::milliseconds(100), 0xE000'0000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.guest) + (c.strict ? "" : ", lenient"));
        MachineConfig config;
        config.strict = c.strict;
        const GuestRun r = run_guest(c.guest, config);
        ASSERT_EQ(r.result.reason, StopReason::fault);
        if (c.fault == breakpoint)
            EXPECT_EQ(fault_of(r), breakpoint);
        else
            EXPECT_NE(fault_of(r).find(c.fault), std::string::npos) << fault_of(r);
        EXPECT_EQ(r.result.fault->pc & 0xFFFF0000u, c.pc_region) << "the stop names the PC where it happened";
        EXPECT_EQ(r.stats.unmodelled_accesses, c.unmodelled_accesses);
        EXPECT_LT(r.end, c.stopped_before);
    }
}

// The A3/A4 boot ROM leaves clk_ref divided by 5: firmware that moves clk_ref
// to the crystal without setting the divider to 1 gets a 5x slow timer there,
// and only there. After the boot ROM (2 ms on A2, 1 ms on A3/A4), about 1 ms
// of crystal start-up, then 1000 ticks; on A2 the code before the switch runs
// at the ROSC's 11 MHz, its first pass through flash slower still.
TEST(Boot, ForgottenClkRefDividerSlowsTheTimerFiveTimesOnA3AndA4Only)
{
    struct Case {
        const char *guest;
        Stepping stepping;
        double ms;
    };
    for (const Case c : {Case{"timer_without_ref_div", Stepping::a2, 4.0}, Case{"timer_without_ref_div", Stepping::a3, 7.0},
                         Case{"timer_without_ref_div", Stepping::a4, 7.0}, Case{"timer_with_ref_div", Stepping::a2, 4.0},
                         Case{"timer_with_ref_div", Stepping::a3, 3.0}, Case{"timer_with_ref_div", Stepping::a4, 3.0}}) {
        SCOPED_TRACE(std::string(c.guest) + " on " + std::string(veskar::emu::to_string(c.stepping)));
        MachineConfig config;
        config.stepping = c.stepping;
        const GuestRun r = run_guest(c.guest, config);
        EXPECT_NE(fault_of(r).find("BKPT"), std::string::npos) << fault_of(r);
        EXPECT_NEAR(static_cast<double>(r.end) / 1e9, c.ms, 0.1);
    }
}

} // namespace
