// The run loop looks around (a console character's end, a progress report)
// inside the core's block hook, without stopping the core. What it sets off
// must come out as if the core had stopped before that block: a console
// sink that stops the run (a scenario waiting for a line, a check) gets the
// run back at that character's end, with the chip as it was then, and a
// fault that a scheduled event raises names the block the core stands
// before.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "emulator_test_support.h"
#include "sensor/dht11_model.h"

namespace {

using namespace veskar;
using namespace veskar::emu;

constexpr Picoseconds guest_limit = milliseconds(100);

// Keeps every console character and when it ended, and stops the run at
// each one, as a check waiting for a line does.
struct StoppingSink {
    explicit StoppingSink(Machine &machine)
    {
        machine.add_console_sink([this, &machine](std::uint8_t byte, Picoseconds at) {
            console += static_cast<char>(byte);
            ends.push_back(at);
            machine.request_stop();
        });
    }
    StoppingSink(const StoppingSink &) = delete;
    StoppingSink &operator=(const StoppingSink &) = delete;

    std::string console;
    std::vector<Picoseconds> ends;
};

// The stand-in guest sends 16 characters and computes, touching no
// register, while they go out. The first run ends at the first progress
// report with the characters that ended by then; every later one brings
// back exactly one character, at most a code block's time after its end
// (the guest's counting loop takes well under a microsecond a pass), and
// the stops change nothing of the run.
TEST(AttendInPlace, ASinkStoppingTheRunGetsItBackAtEachCharacter)
{
    constexpr Picoseconds block_at_most = microseconds(1);
    Machine free_run(load_image(emu_test::guest("uart_burst").string()), {}, nullptr);
    std::string free_console;
    free_run.add_console_sink([&](std::uint8_t byte, Picoseconds) { free_console += static_cast<char>(byte); });
    const RunResult free_result = free_run.run_until_time(guest_limit);
    ASSERT_TRUE(free_result.fault) << "the guest ends on its BKPT";
    ASSERT_EQ(free_console, "abcdefghijklmnop");

    Machine machine(load_image(emu_test::guest("uart_burst").string()), {}, nullptr);
    StoppingSink sink(machine);
    std::string &console = sink.console;
    std::vector<Picoseconds> &ends = sink.ends;
    ASSERT_EQ(machine.run_until_time(guest_limit).reason, StopReason::stop_requested);
    ASSERT_FALSE(ends.empty());
    ASSERT_LT(ends.size(), free_console.size()) << "the first progress report came after the whole burst";
    RunResult result;
    while (true) {
        const std::size_t before = ends.size();
        result = machine.run_until_time(guest_limit);
        if (result.reason != StopReason::stop_requested)
            break;
        ASSERT_EQ(ends.size(), before + 1) << "the run went on past character " << before + 1;
        ASSERT_LT(machine.now() - ends.back(), block_at_most)
            << "character " << ends.size() << " ended at " << ends.back() << " ps, the run stopped at " << machine.now();
    }
    ASSERT_TRUE(result.fault);
    EXPECT_EQ(result.fault->message, free_result.fault->message);
    EXPECT_EQ(console, free_console);
    EXPECT_EQ(machine.now(), free_run.now());
    EXPECT_EQ(machine.stats().instructions, free_run.stats().instructions);
}

// The real image, its sensor ready at once, for two report cycles: a sink
// that stops the run at every console character (as a scenario waiting for
// a line does) gets it back at that character's end, whatever the firmware
// does meanwhile: polling the UART's flags (a character handed over inside
// a register read), starting a line on an idle UART, reading the sensor.
// The stops change nothing of the run.
TEST(AttendInPlace, ASinkStoppingTheRealImageGetsItBackAtEachCharacter)
{
    constexpr Picoseconds block_at_most = microseconds(1);
    sensor::Dht11Config sensor;
    sensor.settle = 0;
    constexpr std::uint64_t cycles = 2;
    const emu_test::ImageRun free_run = emu_test::run_real_image(cycles, sensor);
    ASSERT_EQ(free_run.cycles.size(), cycles);

    sensor::Dht11Model model(sensor);
    Machine machine(load_image(emu_test::real_elf().string()), {}, &model);
    StoppingSink sink(machine);
    std::string &console = sink.console;
    std::vector<Picoseconds> &ends = sink.ends;
    RunResult result;
    std::size_t late = 0, bunched = 0;
    std::string first_late;
    while (true) {
        const std::size_t before = ends.size();
        result = machine.run(cycles);
        if (result.reason != StopReason::stop_requested)
            break;
        if (ends.size() != before + 1)
            ++bunched;
        if (machine.now() - ends.back() >= block_at_most && ++late == 1)
            first_late = "character " + std::to_string(ends.size()) + " ended at " + std::to_string(ends.back()) +
                         " ps, the run stopped at " + std::to_string(machine.now()) + " ps";
    }
    EXPECT_EQ(bunched, 0u) << "runs that came back with more than one new character";
    EXPECT_EQ(late, 0u) << "runs that came back late, the first: " << first_late;
    EXPECT_EQ(result.reason, StopReason::cycles_reached);
    EXPECT_EQ(console, free_run.console);
    EXPECT_EQ(machine.stats().instructions, free_run.stats.instructions);
}

// The guest's timer alarm raises an enabled interrupt while the core counts
// in a loop of four code blocks that branch to each other, touching no
// register; the run looks around at a progress report and finds the
// interrupt pending. The fault names the block the core stands before, as
// a stop there would (the engine's own PC, inside the hook, can still name
// an earlier block of the loop).
TEST(AttendInPlace, AFaultAnEventRaisesNamesTheBlockTheCoreStandsBefore)
{
    const emu_test::GuestRun r = emu_test::run_guest("alarm_irq");
    ASSERT_EQ(r.result.reason, StopReason::fault);
    ASSERT_TRUE(r.result.fault);
    const GuestFault &fault = *r.result.fault;
    EXPECT_NE(fault.message.find("NVIC: IRQ 0 is enabled and pending"), std::string::npos) << fault.message;
    // The loop's blocks [start, end), as the guest lays them out from `count`.
    constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 4> blocks = {{
        {0x1000'0044, 0x1000'0048}, {0x1000'0048, 0x1000'004C}, {0x1000'004C, 0x1000'0050}, {0x1000'0050, 0x1000'0052}}};
    const auto block = std::find_if(blocks.begin(), blocks.end(), [&](const auto &b) { return b.first == fault.pc; });
    ASSERT_NE(block, blocks.end()) << "the fault names no block of the loop: " << std::hex << fault.pc;
    EXPECT_EQ(fault.block_end, block->second) << "the fault names the whole block " << std::hex << fault.pc;
}

} // namespace
