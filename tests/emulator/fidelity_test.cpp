// The chip as the boot ROM hands it over and as its time runs: the entry
// state a guest reads back, the time a known loop and a first pass through
// flash take against the published figures the cost model rests on, and
// GPIO polling loops summarised exactly as iterating them.

#include <gtest/gtest.h>

#include "emulator_test_support.h"

namespace {

using namespace emu_test;
using veskar::milliseconds;
using veskar::emu::Machine;
using veskar::emu::MachineConfig;
using veskar::ps_per_second;
using veskar::emu::Stepping;
using veskar::emu::StopReason;
using veskar::sensor::Dht11Config;
using veskar::sensor::Dht11Fault;

// clk_sys at entry: the ROSC at the boot ROM's divider, at its nominal speed
// (RP2350 datasheet §8.3.1, Appendix C).
struct SteppingClock {
    Stepping stepping;
    std::uint64_t hz;
};
constexpr SteppingClock entry_clocks[] = {{Stepping::a2, 11'000'000}, {Stepping::a4, 48'000'000}};

MachineConfig on(Stepping stepping)
{
    MachineConfig config;
    config.stepping = stepping;
    return config;
}

double cycles_ps(double cycles, std::uint64_t hz) { return cycles * static_cast<double>(ps_per_second) / static_cast<double>(hz); }

TEST(Fidelity, GuestReadsTheEntryStateTheBootRomLeaves)
{
    for (const auto &[stepping, hz] : entry_clocks) {
        const GuestRun r = run_guest("entry_state", on(stepping));
        EXPECT_EQ(fault_of(r), "breakpoint (BKPT #0)") << veskar::emu::to_string(stepping);
    }
}

TEST(Fidelity, ImageStartsAfterTheBootRomAndAnEntryWithoutThumbBitFaults)
{
    // The modelled ROM time: 2 ms on A2, 1 ms on A3/A4; the fault comes
    // before any instruction has run.
    const GuestRun a2 = run_guest("entry_without_thumb_bit", on(Stepping::a2));
    const GuestRun a4 = run_guest("entry_without_thumb_bit", on(Stepping::a4));
    for (const GuestRun *r : {&a2, &a4}) {
        ASSERT_EQ(r->result.reason, StopReason::fault);
        EXPECT_NE(fault_of(*r).find("INVSTATE"), std::string::npos) << fault_of(*r);
        EXPECT_EQ(r->result.fault->pc, 0x1000001Cu); // `reset`, after the vectors and the IMAGE_DEF
        EXPECT_EQ(r->stats.instructions, 0u);
    }
    EXPECT_EQ(a2.end, milliseconds(2));
    EXPECT_EQ(a4.end, milliseconds(1));
}

// Cycles of one iteration of guests/timed_loop.S, from the sources the cost
// model cites: Arm's Cortex-M4 table with the M33's single-cycle loads and
// stores, and the RP2350 datasheet's bus figures.
constexpr unsigned timed_loop_cycles = 1 + 1 // SRAM load and store: zero wait states (§2.1)
                                       + 1   // SIO load: zero wait states (§2.2.6)
                                       + 3   // APB load: three cycles at least (§2.1.4)
                                       + 4   // APB store: four (§2.1.4)
                                       + 1   // MULS
                                       + 7   // UDIV: the middle of 2-12
                                       + 5   // PUSH of four registers: 1 + N
                                       + 5   // POP of four registers
                                       + 1   // SUBS
                                       + 2;  // BNE taken: one refill

TEST(Fidelity, KnownLoopTakesWhatTheCostModelPredicts)
{
    for (const auto &[stepping, hz] : entry_clocks) {
        const GuestRun short_run = run_guest("timed_loop_1000", on(stepping));
        const GuestRun long_run = run_guest("timed_loop_3000", on(stepping));
        ASSERT_EQ(fault_of(short_run), "breakpoint (BKPT #0)");
        ASSERT_EQ(fault_of(long_run), "breakpoint (BKPT #0)");
        EXPECT_NEAR(static_cast<double>(long_run.end - short_run.end), cycles_ps(2000.0 * timed_loop_cycles, hz), 2.0)
            << veskar::emu::to_string(stepping);
    }
}

// A call and a return by POP {r4, pc} on top of the loop: the Cortex-M4
// table's BL (1 + a refill), PUSH and POP of N registers (1 + N, the PC
// one of them) and, as the POP writes the PC, a refill.
constexpr unsigned call_and_return_cycles = 1 + 1   // BL: taken, one refill
                                            + 3     // PUSH {r4, lr}
                                            + 3     // POP {r4, pc}
                                            + 1;    // the return's refill

TEST(Fidelity, ACallAndAReturnByPopPcCostWhatTheCostModelPredicts)
{
    for (const auto &[stepping, hz] : entry_clocks) {
        const GuestRun short_run = run_guest("timed_call_1000", on(stepping));
        const GuestRun long_run = run_guest("timed_call_3000", on(stepping));
        ASSERT_EQ(fault_of(short_run), "breakpoint (BKPT #0)");
        ASSERT_EQ(fault_of(long_run), "breakpoint (BKPT #0)");
        EXPECT_NEAR(static_cast<double>(long_run.end - short_run.end),
                    cycles_ps(2000.0 * (timed_loop_cycles + call_and_return_cycles), hz), 2.0)
            << veskar::emu::to_string(stepping);
    }
}

TEST(Fidelity, FirstPassThroughFlashMissesTheXipCacheLineByLine)
{
    // One 8-byte line in the boot ROM's EBh mode at SCK = clk_sys / 3
    // (RP2350 datasheet §12.14.2, §5.2.7): 8 serial prefix + 6 address + 2
    // suffix + 4 dummy + 16 data SCK periods of 3 cycles (36 SCK, the top of
    // the 30-36 an EBh line read takes), plus half an SCK of chip-select
    // set-up (2), the 2-half-cycle sample delay (1) and a cycle of hold: 112. A sequential line right after chains onto the
    // transfer: its 16 data periods alone, 48 - except across the 1 KB
    // boundary the ROM's PAGEBREAK setting breaks bursts at (§12.14.6). The
    // copy's 64 lines run from flash offset 0x280 to 0x480: 48 lines, a
    // break at 0x400, 16 more.
    constexpr unsigned fresh_line = 2 + 36 * 3 + 1 + 1, chained_line = 16 * 3;
    constexpr unsigned copy_misses = 2 * fresh_line + 62 * chained_line;
    for (const auto &[stepping, hz] : entry_clocks) {
        const GuestRun cached = run_guest("xip_second_pass", on(stepping));
        const GuestRun missed = run_guest("xip_first_pass", on(stepping));
        ASSERT_EQ(fault_of(cached), "breakpoint (BKPT #0)");
        ASSERT_EQ(fault_of(missed), "breakpoint (BKPT #0)");
        EXPECT_NEAR(static_cast<double>(missed.end - cached.end), cycles_ps(copy_misses, hz), 2.0)
            << veskar::emu::to_string(stepping);
    }
}

TEST(Fidelity, DataLoadsFromFlashGoThroughTheXipCache)
{
    // Literal pools, strings and tables come through the same cache as code
    // (RP2350 datasheet §4.4.1): loading 64 lines nothing has read costs one
    // fresh line read and 63 chained onto it (all in one 1 KB page); loading
    // lines the code just filled costs nothing more.
    constexpr unsigned fresh_line = 2 + 36 * 3 + 1 + 1, chained_line = 16 * 3;
    constexpr unsigned table_misses = fresh_line + 63 * chained_line;
    for (const auto &[stepping, hz] : entry_clocks) {
        const GuestRun cached = run_guest("xip_data_cached", on(stepping));
        const GuestRun missed = run_guest("xip_data_missed", on(stepping));
        ASSERT_EQ(fault_of(cached), "breakpoint (BKPT #0)");
        ASSERT_EQ(fault_of(missed), "breakpoint (BKPT #0)");
        EXPECT_EQ(missed.stats.instructions, cached.stats.instructions);
        EXPECT_NEAR(static_cast<double>(missed.end - cached.end), cycles_ps(table_misses, hz), 2.0)
            << veskar::emu::to_string(stepping);
    }
}

// The real image with its polling loops summarised and iterated must be
// indistinguishable: console, cycle boundaries, time and instruction count.
TEST(Fidelity, SummarisedPollingLoopsEndExactlyWhereIteratingEnds)
{
    Dht11Config healthy, absent, glitch, late;
    absent.fault = Dht11Fault::absent;   // every wait on the line runs into its 10 000-poll bound
    glitch.fault = Dht11Fault::glitch;
    late.fault = Dht11Fault::late;
    for (const Stepping stepping : {Stepping::a2, Stepping::a4}) {
        for (const Dht11Config *sensor : {&healthy, &absent, &glitch, &late}) {
            SCOPED_TRACE(std::string(veskar::emu::to_string(stepping)) + " sensor fault " +
                         std::to_string(static_cast<int>(sensor->fault)));
            auto run = [&](bool summarise) {
                veskar::sensor::Dht11Model model(*sensor);
                MachineConfig config = on(stepping);
                config.summarise_gpio_polls = summarise;
                Machine machine(veskar::emu::load_image(real_elf().string()), config, &model);
                std::vector<veskar::emu::CycleBoundary> cycles;
                machine.on_cycle([&](const veskar::emu::CycleBoundary &b) { cycles.push_back(b); });
                EXPECT_EQ(machine.run(2, milliseconds(5'000)).reason, StopReason::cycles_reached);
                return std::make_pair(machine.stats(), cycles);
            };
            const auto [summarised, summarised_cycles] = run(true);
            const auto [iterated, iterated_cycles] = run(false);
            EXPECT_GT(summarised.polls_summarised, 1000u);
            EXPECT_EQ(iterated.polls_summarised, 0u);
            EXPECT_EQ(summarised.now, iterated.now);
            EXPECT_EQ(summarised.instructions, iterated.instructions);
            EXPECT_EQ(summarised.first_console_byte, iterated.first_console_byte);
            ASSERT_EQ(summarised_cycles.size(), iterated_cycles.size());
            for (std::size_t i = 0; i < iterated_cycles.size(); ++i) {
                EXPECT_EQ(summarised_cycles[i].time, iterated_cycles[i].time) << "cycle " << i + 1;
                EXPECT_EQ(summarised_cycles[i].console, iterated_cycles[i].console) << "cycle " << i + 1;
            }
        }
    }
}

} // namespace
