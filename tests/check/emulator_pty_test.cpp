// veskar-check against the real image on the emulator, through the
// pseudo-terminal rp2350-emu offers, at the board's own pace.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::exit_status;

namespace {

// The pseudo-terminal rp2350-emu names on stderr once it runs.
std::string console_of(ChildProcess &emulator)
{
    if (!emulator.stderr_holds("\n", 5s))
        return {};
    const std::string marker = "console on ";
    const std::size_t at = emulator.err().find(marker);
    if (at == std::string::npos)
        return {};
    return emulator.err().substr(at + marker.size(), emulator.err().find('\n', at) - at - marker.size());
}

const std::filesystem::path image = std::filesystem::path(VESKAR_IMAGE_DIR) / "veskar.elf";
const std::string reading_45_0_23_4 = "Humidity: 45.0%, Temperature: 23.4\xC2\xB0" "C";
const std::string failure = "DHT11 read failed";

struct EmulatedBoard {
    const char *name;
    std::vector<std::string> sensor_args;
    // What the first row may show as its last line: the sensor may still be
    // settling in the board's first cycle, as a real DHT11 does.
    std::vector<std::string> first_last_lines;
    std::string later_last_line;
    int status;
    std::string verdict;
};

void PrintTo(const EmulatedBoard &board, std::ostream *os) { *os << board.name; }

class EmulatorPtyTest : public testing::TestWithParam<EmulatedBoard> {};

struct Checked {
    int status = -1;
    std::string out;
    bool emulator_fell_behind = false; // it said so: its console was not the board's pace
};

Checked check_three_cycles(const EmulatedBoard &board)
{
    std::vector<std::string> args{"--pty"};
    args.insert(args.end(), board.sensor_args.begin(), board.sensor_args.end());
    args.push_back(image.string());
    ChildProcess emulator(RP2350_EMU, args, ChildProcess::Stdout::discarded);
    const std::string device = console_of(emulator);
    if (device.empty())
        return {.status = -1, .out = emulator.err()};
    ChildProcess check(VESKAR_CHECK, {device, "--cycles", "3"});
    // Up to one cycle passed over, three checked and the next one's start,
    // time to spare.
    Checked checked{.status = exit_status(check.wait(20s)), .out = check.out() + check.err()};
    emulator.send(SIGINT);
    emulator.wait(5s);
    checked.emulator_fell_behind = emulator.err().find("behind real time") != std::string::npos;
    return checked;
}

// A busy host may make the emulator fall behind the wall clock; it says so,
// and goes on from there, which no board does. Such a run says nothing of the
// checker and is played again.
constexpr int attempts = 3;

TEST_P(EmulatorPtyTest, ThreeCyclesEachWellFormed)
{
    const EmulatedBoard &board = GetParam();
    ASSERT_TRUE(std::filesystem::exists(RP2350_EMU)) << RP2350_EMU;
    ASSERT_TRUE(std::filesystem::exists(image)) << image << " (build the rp2350 preset first)";
    Checked check;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        check = check_three_cycles(board);
        if (!check.emulator_fell_behind)
            break;
    }
    ASSERT_FALSE(check.emulator_fell_behind) << "the emulator fell behind real time in " << attempts << " runs";
    EXPECT_EQ(check.status, board.status) << check.out;
    EXPECT_NE(check.out.find(board.verdict), std::string::npos) << check.out;

    std::istringstream rows(check.out);
    int checked = 0;
    for (std::string row; std::getline(rows, row);) {
        if (row.size() < 6 || row[4] < '1' || row[4] > '3')
            continue; // heading, notes, verdict
        bool known = false;
        if (checked++ == 0) {
            for (const std::string &line : board.first_last_lines)
                known = known || row.find(line) != std::string::npos;
        } else {
            known = row.find(board.later_last_line) != std::string::npos;
        }
        EXPECT_TRUE(known) << row;
        EXPECT_TRUE(row.ends_with(" ok")) << row;
    }
    EXPECT_EQ(checked, 3) << check.out;
}

INSTANTIATE_TEST_SUITE_P(
    VeskarCheck, EmulatorPtyTest,
    testing::Values(EmulatedBoard{"healthy_sensor", {"--frame", "45,0,23,4"}, {reading_45_0_23_4, failure},
                                  reading_45_0_23_4, 0, "verdict: PASS, 3 cycle(s)"},
                    // Every cycle well formed, yet a board that never reads fails.
                    EmulatedBoard{"absent_sensor", {"--sensor", "absent"}, {failure}, failure, 1,
                                  "verdict: FAIL, no reading in 3 cycle(s): is the DHT11 powered and wired to GPIO 4?, "
                                  "3 read failure(s)"}),
    [](const testing::TestParamInfo<EmulatedBoard> &info) { return info.param.name; });

// At full speed the emulator prints a cycle every few milliseconds: one
// cycle asked for fails, by its period (the next began at once) or, when a
// whole cycle reaches the checker in one read, by its lines' spacing.
TEST(VeskarCheck, OneCycleOfAnEmulatorAtFullSpeedFails)
{
    ASSERT_TRUE(std::filesystem::exists(image)) << image << " (build the rp2350 preset first)";
    ChildProcess emulator(RP2350_EMU, {"--pty", "--fast", image.string()}, ChildProcess::Stdout::discarded);
    const std::string device = console_of(emulator);
    ASSERT_FALSE(device.empty()) << emulator.err();
    ChildProcess check(VESKAR_CHECK, {device, "--cycles", "1"});
    EXPECT_EQ(exit_status(check.wait(10s)), 1) << check.out() << check.err();
    const bool period = check.out().find("FAIL: period 0.0") != std::string::npos;
    const bool spacing = check.out().find("FAIL: the reading line ") != std::string::npos &&
                         check.out().find(" ms after line ") != std::string::npos;
    EXPECT_TRUE(period || spacing) << check.out();
    EXPECT_NE(check.out().find("verdict: FAIL, 1 of 1 cycle(s) wrong"), std::string::npos) << check.out();
}

} // namespace
