// The real RP2350 image on the emulated chip, strict: exact console bytes for
// frames and sensor faults on both steppings, the cycle period the timing
// predicts, the microsecond counter wrapping mid-exchange, and the in-process
// hooks a soak run relies on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "dht11_options.h"
#include "emulator_test_support.h"

namespace {

using namespace emu_test;
using veskar::emu::Stepping;
using veskar::emu::StopReason;
using veskar::sensor::Dht11Config;
using veskar::sensor::Dht11Fault;
using veskar::sensor::Frame;

class RealImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(real_elf()))
            << real_elf() << " is missing: build the rp2350 preset first (scripts/build.sh)";
    }
};

Dht11Config with_frame(Frame frame)
{
    Dht11Config c;
    c.frame = frame;
    return c;
}

Dht11Config with_fault(Dht11Fault fault)
{
    Dht11Config c;
    c.fault = fault;
    return c;
}

struct FrameCase {
    Frame frame;
    const char *line;
};

const FrameCase frame_cases[] = {
    {{45, 0, 23, 4, 72}, "Humidity: 45.0%, Temperature: 23.4\xC2\xB0" "C\r\n"},
    {{40, 25, 20, 0, 85}, "Humidity: 42.5%, Temperature: 20.0\xC2\xB0" "C\r\n"},
    {{0, 0, 0, 129, 129}, "Humidity: 0.0%, Temperature: 12.9\xC2\xB0" "C\r\n"},
    {{200, 0, 100, 0, 44}, "Humidity: 200.0%, Temperature: 100.0\xC2\xB0" "C\r\n"},
    {{255, 255, 255, 255, 252}, "Humidity: 280.5%, Temperature: 280.5\xC2\xB0" "C\r\n"},
};

TEST_F(RealImage, PrintsTheLineOfEachFrameAndSensorFaultOnBothSteppings)
{
    struct Case {
        std::string what;
        Dht11Config sensor;
        std::string line;
    };
    std::vector<Case> cases;
    for (const FrameCase &c : frame_cases)
        cases.push_back({testing::PrintToString(c.frame), with_frame(c.frame), c.line});
    for (const Dht11Fault fault : {Dht11Fault::absent, Dht11Fault::stuck_low, Dht11Fault::truncated,
                                   Dht11Fault::glitch, Dht11Fault::late})
        cases.push_back({"fault " + std::string(veskar::sensor::fault_name(fault)), with_fault(fault), failure_line});
    cases.push_back({"bad checksum", with_frame({200, 0, 100, 0, 45}), failure_line});

    for (const Stepping stepping : {Stepping::a2, Stepping::a4}) {
        for (const Case &c : cases) {
            SCOPED_TRACE("stepping " + std::string(veskar::emu::to_string(stepping)) + ", " + c.what);
            const ImageRun run = run_real_image(2, c.sensor, stepping);
            ASSERT_EQ(run.result.reason, StopReason::cycles_reached)
                << (run.result.fault ? run.result.fault->message : "");
            EXPECT_EQ(run.console, cycle_text(c.line) + cycle_text(c.line));
            EXPECT_EQ(run.stats.unmodelled_accesses, 0u);
        }
    }
}

// A 1 ms error budget: the period is the pause, the printing at the true
// baud rate, the start pulse and the exchange, plus a few microseconds of
// computing.
TEST_F(RealImage, CyclePeriodMatchesThePredictionOnBothSteppings)
{
    const FrameCase cases[] = {
        frame_cases[0],
        {{0, 0, 0, 0, 0}, "Humidity: 0.0%, Temperature: 0.0\xC2\xB0" "C\r\n"},
        frame_cases[4],
    };
    for (const Stepping stepping : {Stepping::a2, Stepping::a4}) {
        for (const FrameCase &c : cases) {
            SCOPED_TRACE("stepping " + std::string(veskar::emu::to_string(stepping)) + ", " + c.line);
            const Dht11Config sensor = with_frame(c.frame);
            const ImageRun run = run_real_image(4, sensor, stepping);
            ASSERT_EQ(run.cycles.size(), 4u);
            // The seven lines the cycle should print, counted from the text
            // rather than from what the run printed.
            const double predicted = static_cast<double>(predicted_period(sensor, cycle_text(c.line).size()));
            for (std::size_t i = 1; i < run.cycles.size(); ++i) {
                EXPECT_EQ(run.cycles[i].console, cycle_text(c.line));
                const double period = static_cast<double>(run.cycles[i].time - run.cycles[i - 1].time);
                EXPECT_NEAR(period, predicted, 1e9)
                    << "period " << period / 1e9 << " ms, predicted " << predicted / 1e9 << " ms";
            }
        }
    }
}

TEST_F(RealImage, ReadsCorrectlyWhileTheMicrosecondCounterWraps)
{
    // The first exchange's bits fall about 40 ms after the counter starts;
    // these starts put the 32-bit wrap before, inside and after them.
    constexpr std::uint64_t wrap = 1ULL << 32;
    for (std::uint64_t before_wrap_us = 38'000; before_wrap_us <= 44'000; before_wrap_us += 500) {
        SCOPED_TRACE("wrap " + std::to_string(before_wrap_us) + " us after the counter starts");
        const ImageRun run = run_real_image(1, with_frame({45, 0, 23, 4, 72}), Stepping::a4, wrap - before_wrap_us);
        EXPECT_EQ(run.console, cycle_text(frame_cases[0].line));
    }
}

TEST_F(RealImage, CycleHookSeesEachCycleAndCanChangeTheSensorBetweenCycles)
{
    veskar::sensor::Dht11Model model(with_frame({45, 0, 23, 4, 72}));
    veskar::emu::Machine machine(veskar::emu::load_image(real_elf().string()), {}, &model);
    std::vector<std::string> per_cycle;
    machine.on_cycle([&](const veskar::emu::CycleBoundary &b) {
        per_cycle.push_back(b.console);
        EXPECT_EQ(b.index, per_cycle.size());
        if (b.index == 1)
            model.set_config(with_fault(Dht11Fault::absent));
        if (b.index == 2)
            model.set_config(with_frame({40, 25, 20, 0, 85}));
    });
    ASSERT_EQ(machine.run(3).reason, StopReason::cycles_reached);
    ASSERT_EQ(per_cycle.size(), 3u);
    EXPECT_EQ(per_cycle[0], cycle_text(frame_cases[0].line));
    EXPECT_EQ(per_cycle[1], cycle_text(failure_line));
    EXPECT_EQ(per_cycle[2], cycle_text(frame_cases[1].line));
    EXPECT_EQ(machine.console(), per_cycle[0] + per_cycle[1] + per_cycle[2]);

    // Running on continues where it stopped.
    ASSERT_EQ(machine.run(4).reason, StopReason::cycles_reached);
    EXPECT_EQ(machine.cycles_completed(), 4u);
}

TEST_F(RealImage, RunUntilTimeStopsThereAndResumesTheSamePause)
{
    veskar::sensor::Dht11Model model;
    veskar::emu::Machine machine(veskar::emu::load_image(real_elf().string()), {}, &model);
    const auto until = veskar::milliseconds(3000);
    ASSERT_EQ(machine.run_until_time(until).reason, StopReason::time_reached);
    EXPECT_EQ(machine.now(), until);
    EXPECT_EQ(machine.console(), cycle_text(frame_cases[0].line) + cycle_text(frame_cases[0].line));
    // Stopped in mid-pause: resuming finishes the same pause, one cycle boundary each.
    ASSERT_EQ(machine.run(3).reason, StopReason::cycles_reached);
    EXPECT_EQ(machine.console(), cycle_text(frame_cases[0].line) + cycle_text(frame_cases[0].line) +
                                     cycle_text(frame_cases[0].line));
    const auto stats = machine.stats();
    ASSERT_EQ(stats.cycle_starts_of_pause.size(), 3u);
    EXPECT_NEAR(static_cast<double>(stats.cycle_starts_of_pause[2] - stats.cycle_starts_of_pause[1]),
                static_cast<double>(stats.cycle_starts_of_pause[1] - stats.cycle_starts_of_pause[0]), 1e6);
    ASSERT_TRUE(stats.first_console_byte);
    EXPECT_GT(stats.stack_high_water, 0u);
    EXPECT_LT(stats.stack_high_water, 4096u);
}

TEST_F(RealImage, UF2RunsLikeTheElf)
{
    ASSERT_TRUE(std::filesystem::exists(real_uf2()));
    veskar::sensor::Dht11Model from_uf2_model, from_elf_model;
    veskar::emu::Machine from_uf2(veskar::emu::load_image(real_uf2().string()), {}, &from_uf2_model);
    veskar::emu::Machine from_elf(veskar::emu::load_image(real_elf().string()), {}, &from_elf_model);
    ASSERT_EQ(from_uf2.run(2).reason, StopReason::cycles_reached);
    ASSERT_EQ(from_elf.run(2).reason, StopReason::cycles_reached);
    EXPECT_EQ(from_uf2.console(), from_elf.console());
    EXPECT_EQ(from_uf2.now(), from_elf.now());
}

// A 115200 8N1 character is 10 bits, 86.806 us, and a real receiver keeps
// to it within its sampling tolerance, not the emulator's say-so: measured
// between the ends of back-to-back console characters from the real image,
// it must be within 0.1 %. The firmware's divisor (IBRD 81, FBRD 24 at a
// 150 MHz clk_peri) gives 86.800 us; a fractional part lost (FBRD 0) would
// give 86.400 us, 0.47 % short, while every byte still decodes.
TEST_F(RealImage, ConsoleCharactersTakeTheTimeOf115200Baud8N1)
{
    constexpr double bits_per_character = 10; // start, 8 data, stop
    constexpr double baud = 115'200;
    constexpr double character_ps = bits_per_character / baud * 1e12;
    constexpr double tolerance = 0.001;
    veskar::sensor::Dht11Model sensor;
    veskar::emu::Machine machine(veskar::emu::load_image(real_elf().string()), {}, &sensor);
    std::vector<Picoseconds> ends;
    machine.add_console_sink([&](std::uint8_t, Picoseconds at) { ends.push_back(at); });
    ASSERT_EQ(machine.run(2).reason, StopReason::cycles_reached);
    // Within a line the firmware mostly fills the FIFO faster than the line
    // drains it, so characters follow each other with no idle time; where
    // it computes between characters, the gap is longer, never shorter.
    ASSERT_GT(ends.size(), 2u);
    double shortest = 1e300;
    std::size_t back_to_back = 0;
    for (std::size_t i = 1; i < ends.size(); ++i) {
        const double gap = static_cast<double>(ends[i] - ends[i - 1]);
        shortest = std::min(shortest, gap);
        if (std::abs(gap / character_ps - 1) <= tolerance)
            ++back_to_back;
    }
    EXPECT_NEAR(shortest / character_ps, 1.0, tolerance)
        << "shortest gap " << shortest / 1e6 << " us, not " << character_ps / 1e6 << " us";
    EXPECT_GT(back_to_back, ends.size() / 2) << "too few back-to-back characters to measure";
}

} // namespace
