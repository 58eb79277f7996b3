// veskar-sim and rp2350-emu (the real image) as CI scripts use them: the
// run checks and their exit statuses, scenarios refused before anything
// runs, the serial log, and sensor commands typed into a running program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <random>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>

#include "child_process.h"

namespace {

using namespace std::chrono_literals;
using namespace test_support;

struct Program {
    std::string name;
    std::string path;
    std::vector<std::string> image; // after the options
};

void PrintTo(const Program &program, std::ostream *out) { *out << program.name; }

const Program sim{"veskar-sim", VESKAR_SIM, {}};
const Program emu{"rp2350-emu", RP2350_EMU, {VESKAR_ELF}};

// A busy host may make a paced run fall behind the wall clock; the run says
// so in lines of their own, which are none of these tests' business.
ProcessResult run(const Program &program, std::vector<std::string> args, const std::vector<InputChunk> &input = {})
{
    args.insert(args.end(), program.image.begin(), program.image.end());
    ProcessResult result = run_program(program.path, args, input);
    std::string kept;
    std::istringstream lines(result.err);
    for (std::string line; std::getline(lines, line);)
        if (line.find(" behind real time ") == std::string::npos)
            kept += line + "\n";
    if (!result.err.ends_with('\n') && !kept.empty())
        kept.pop_back();
    result.err = kept;
    return result;
}

// A file of this test process alone: both programs' runs of a test, and
// another tree's run of the suite, may be under way at the same time.
std::string temp_path(const std::string &name)
{
    return testing::TempDir() + "scenario_cli_" + std::to_string(::getpid()) + "_" + name;
}

std::string temp_file(const std::string &name, const std::string &text)
{
    const std::string path = temp_path(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t lines(const std::string &text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

const std::string reading_45_234 = "Humidity: 45.0%, Temperature: 23.4\xC2\xB0" "C\r\n";

class Cli : public testing::TestWithParam<Program> {};

} // namespace

TEST_P(Cli, ChecksEndTheRunWithTheirExitStatus)
{
    const std::string pin_mismatch = temp_file("pin.yaml", "name: pin\nsteps:\n  - wait-serial: DHT11\n"
                                                           "  - delay: 1ms\n  - expect-pin: {pin: 4, value: 0}\n");
    const std::string wait_too_short = temp_file("wait.yaml", "name: wait\nsteps:\n"
                                                              "  - wait-serial: {text: DHT11, timeout: 5ms}\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says; // on stderr
    };
    const std::vector<Case> cases{
        {{"--fast", "--expect-text", "Humidity: 45.0%"}, 0, "passed: the console showed the expected text"},
        // The first reading comes while the sensor settles after power-on.
        {{"--fast", "--fail-text", "read failed"}, 3, "FAILED: the console showed the fail text \"read failed\""},
        {{"--fast", "--sensor-settle", "0", "--cycles", "2", "--fail-text", "read failed"}, 0, "passed: the run ended"},
        {{"--fast", "--cycles", "1", "--expect-text", "never printed"}, 3, "without the console showing"},
        {{"--fast", "--timeout", "3s"}, 4, "timed out: the timeout of 3 s came first"},
        {{"--fast", "--timeout", "3s", "--expect-text", "never printed"}, 4, "timed out"},
        {{"--fast", "--scenario", pin_mismatch}, 3, pin_mismatch + ":5:5: expect-pin: GPIO 4 is 1, expected 0"},
        {{"--fast", "--scenario", wait_too_short}, 3, wait_too_short + ":3:5: wait-serial \"DHT11\" timed out after 5 ms"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProcessResult r = run(GetParam(), c.args);
        EXPECT_EQ(r.exit_status, c.status) << r.err;
        EXPECT_NE(r.err.find(GetParam().name + ": "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(lines(r.err), 1u) << r.err;
    }
}

TEST_P(Cli, ABadScenarioOrCheckIsRefusedBeforeAnythingRuns)
{
    const std::string bad = temp_file("bad.yaml", "name: bad\nsteps:\n  - delay: 1s\n  - set-sensor: {humidity: 300}\n");
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    for (const Case &c : {
             Case{{"--scenario", bad}, bad + ":4:28: humidity \"300\" is out of range"},
             Case{{"--scenario", "/nonexistent/s.yaml"}, "/nonexistent/s.yaml: cannot read the scenario file"},
             Case{{"--scenario", SCENARIO_DIR}, std::string(SCENARIO_DIR) + ": cannot read the scenario file: it is a directory"},
             Case{{"--timeout", "5 minutes"}, "--timeout is \"5 minutes\""},
             Case{{"--timeout", "0s"}, "--timeout must be longer than 0"},
             Case{{"--expect-text", ""}, "--expect-text needs a text"},
             Case{{"--serial-log", "/nonexistent/dir/log"}, "cannot write the serial log"},
         }) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const ProcessResult r = run(GetParam(), c.args);
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(GetParam().name + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(lines(r.err), 1u) << r.err;
    }
}

TEST_P(Cli, TheSerialLogKeepsTheConsoleBytes)
{
    const std::string log = temp_path("serial.log");
    std::remove(log.c_str());
    const ProcessResult r = run(GetParam(), {"--fast", "--cycles", "2", "--sensor-settle", "0", "--serial-log", log});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lines(r.out), 14u);
    EXPECT_EQ(read_file(log), r.out);
}

TEST_P(Cli, ControlCommandsReachARunningPacedSensor)
{
    // Commands at once and half a second in; a bad one between them. Input
    // ends long before the run, which goes on. The second cycle's reading
    // (about 2 s in) shows both changes.
    // Every command is answered at once: the state it leaves, or why not.
    const ProcessResult r = run(GetParam(), {"--control", "--cycles", "2", "--sensor-settle", "0"},
                                {{0ms, "humidity 70.0\n# a comment\n\nbogus command\n"},
                                 {500ms, "temperature 30.1\nsensor\nframe 70, 0, 30, 1\n"}});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const std::string state = GetParam().name + ": sensor: humidity 70.0 %RH, temperature 30.1 \u00B0C, "
                                                "frame 70,0,30,1,101, fault none\n";
    EXPECT_EQ(r.err, GetParam().name + ": sensor: humidity 70.0 %RH, temperature 23.4 \u00B0C, "
                                       "frame 70,0,23,4,97, fault none\n" +
                         GetParam().name + ": --control: unknown sensor command \"bogus\"; use humidity, "
                                           "temperature, frame, fault or timing\n" +
                         state + state + state);
    ASSERT_EQ(lines(r.out), 14u) << r.out;
    EXPECT_TRUE(r.out.ends_with("Humidity: 70.0%, Temperature: 30.1\xC2\xB0" "C\r\n")) << r.out;
}

TEST_P(Cli, AnInputLeftOpenNeitherHoldsUpNorOutlivesTheRun)
{
    // Two paced cycles end about 2.04 s in; the input stays open, silent,
    // until 6 s. The reader blocked on it must not keep the program alive.
    const ProcessResult r = run(GetParam(), {"--control", "--cycles", "2", "--sensor-settle", "0"},
                                {{6000ms, "humidity 50.0\n"}});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(lines(r.out), 14u) << r.out;
    EXPECT_GE(r.ended_after, 2000ms);
    EXPECT_LT(r.ended_after, 5000ms);
}

TEST_P(Cli, WithoutChecksARunPrintsOnlyTheConsole)
{
    const ProcessResult r = run(GetParam(), {"--fast", "--cycles", "1", "--sensor-settle", "0"});
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out.ends_with(reading_45_234)) << r.out;
}

TEST_P(Cli, TheCounterWrapExampleNeedsNoFlagsAndFailsWithoutAWrapInTheAnswer)
{
    const std::string wrap = std::string(SCENARIO_DIR) + "/counter-wrap.yaml";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    for (const Case &c : {
             Case{{}, 0, "passed: scenario \"the microsecond counter wraps during a reading\""},
             // The command line wins over the file's board settings.
             Case{{"--timer-start", "0"}, 3, wrap + ":11:5: expect-wrap-in-exchange: the counter's low 32 bits ran from 0x0000"},
             Case{{"--timer-start", "4294920000"}, 3, "without wrapping during the exchange"},
             Case{{"--timer-start", "4294938000"}, 3, "without wrapping during the exchange"},
             Case{{"--sensor-settle", "1000"}, 3, "no exchange with the sensor within 1 s"},
         }) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::vector<std::string> args{"--fast", "--scenario", wrap};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult r = run(GetParam(), args);
        EXPECT_EQ(r.exit_status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(lines(r.err), 1u) << r.err;
    }
}

TEST_P(Cli, WithAScenarioTheExpectedTextDoesNotEndTheRun)
{
    // The text comes in the first line; the scenario's last step fails later.
    const std::string fails_later = temp_file("later.yaml", "name: later\nsteps:\n  - wait-serial: DHT11\n"
                                                            "  - delay: 1ms\n  - expect-pin: {pin: 4, value: 0}\n");
    const std::string passes = temp_file("passes.yaml", "name: passes\nsteps:\n  - wait-serial: DHT11\n");
    struct Case {
        std::string scenario;
        std::string text;
        int status;
        std::string says;
    };
    for (const Case &c : {
             Case{fails_later, "arithmetic_operator", 3, fails_later + ":5:5: expect-pin: GPIO 4 is 1, expected 0"},
             Case{passes, "arithmetic_operator", 0, "passed: scenario \"passes\" ran to its end"},
             Case{passes, "never printed", 3, "the scenario ended without the console showing \"never printed\""},
         }) {
        SCOPED_TRACE(c.scenario + " " + c.text);
        const ProcessResult r = run(GetParam(), {"--fast", "--scenario", c.scenario, "--expect-text", c.text});
        EXPECT_EQ(r.exit_status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

TEST_P(Cli, NoStartValueCarriesTheClockPastItsRange)
{
    // The largest start value: the counter starts there, virtual time at 0,
    // so the readings come out as with any other start.
    const ProcessResult r = run(GetParam(), {"--fast", "--cycles", "2", "--sensor-settle", "0", "--timer-start",
                                             "4503599627370496", "--fail-text", "read failed"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(r.out.ends_with(reading_45_234)) << r.out;
    const ProcessResult beyond = run(GetParam(), {"--timer-start", "4503599627370497"});
    EXPECT_EQ(beyond.exit_status, 2) << beyond.err;
}

// A long delay makes the console outgrow the runner's buffer before the
// waits that follow it.
TEST(CliSim, WaitsAfterTheConsoleBufferIsTrimmedStillPass)
{
    const std::string trimmed = temp_file("trim.yaml", "name: trim\nsteps:\n  - delay: 1700s\n"
                                                       "  - set-sensor: {humidity: 60}\n"
                                                       "  - wait-serial: \"Humidity: 60.0%\"\n"
                                                       "  - wait-serial: {text: \"Humidity: 60.0%\", timeout: 3s}\n");
    const ProcessResult r = run(sim, {"--fast", "--scenario", trimmed});
    EXPECT_EQ(r.exit_status, 0) << r.err;
}

// Every command line in the README that runs a scenario, as written, from
// the repository's root, with the README's build/host standing for the
// build folder of the programs under test (the sanitizer tree's, when the
// test runs there; tests/judge's README test does the same).
TEST(ReadmeExamples, EveryScenarioCommandRunsAsWritten)
{
    const std::string tree = std::filesystem::path(RP2350_EMU).parent_path().parent_path().string();
    ASSERT_EQ(std::filesystem::path(VESKAR_SIM).parent_path().parent_path().string(), tree);
    std::ifstream readme(std::string(SOURCE_DIR) + "/README.md");
    ASSERT_TRUE(readme) << "README.md not found";
    std::vector<std::string> commands;
    bool in_shell = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.starts_with("```"))
            in_shell = !in_shell && line == "```sh";
        else if (in_shell && line.find("--scenario") != std::string::npos) {
            std::string command = line.substr(0, line.find("  #"));
            const std::string build_host = "build/host/";
            const std::string programs = "'" + tree + "'/";
            for (auto at = command.find(build_host); at != std::string::npos;
                 at = command.find(build_host, at + programs.size()))
                command.replace(at, build_host.size(), programs);
            commands.push_back(command);
        }
    }
    ASSERT_GE(commands.size(), 2u);
    for (const std::string &command : commands) {
        SCOPED_TRACE(command);
        const ProcessResult r = run_program("/bin/sh", {"-c", "cd '" SOURCE_DIR "' && " + command + " >/dev/null"});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_NE(r.err.find("passed"), std::string::npos) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, Cli, testing::Values(sim, emu),
                         [](const testing::TestParamInfo<Program> &info) {
                             return info.param.name == "veskar-sim" ? std::string("Sim") : std::string("Emu");
                         });

// One truth on two boards: every example scenario and a set of generated
// ones give the same verdict, the same console bytes and the same failing
// step on veskar-sim and rp2350-emu, and the times in the verdict differ
// only by the CPU time the host board does not count.
namespace {

// rp2350-emu's times may be later than veskar-sim's by its boot (ROM and
// clock set-up, about 7.3 ms before the first byte) plus the core's time in
// the firmware's code (formatting some readings takes it tens of ms), and
// never earlier by more than a poll's rounding.
constexpr double emu_later_max_us = 70'000;
constexpr double emu_earlier_max_us = 100;

struct Verdict {
    int status;
    std::string out;
    std::string step;              // "FILE:LINE:COLUMN" of a failing step, or empty
    std::optional<double> at_s;    // the moment the verdict names, if any
};

Verdict verdict_of(const ProcessResult &r, const std::string &file)
{
    Verdict v{r.exit_status, r.out, {}, std::nullopt};
    const auto place = r.err.find(file + ":");
    if (place != std::string::npos)
        v.step = r.err.substr(place, r.err.find(": ", place + file.size() + 1) - place);
    const auto at = r.err.rfind(" at ");
    if (at != std::string::npos && r.err.find(" s", at + 4) != std::string::npos)
        v.at_s = std::stod(r.err.substr(at + 4));
    return v;
}

// In a YAML double-quoted string.
std::string sensor_text_escaped(const std::string &text)
{
    std::string out;
    for (const char c : text)
        out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// Blocks anchored on console lines, so that a step never falls where the
// boards' CPU time could put it on different sides of an edge: a wait for a
// line, perhaps a pin check at once (both boards judge a wait as its last
// byte's stop bit ends), then perhaps a sensor change (it reaches the next
// start signal on both boards) and, after a reading line only, a delay into
// the quiet part of the pause and a pin check there (the line idles high on
// both).
std::string generated_scenario(unsigned seed)
{
    std::mt19937 random(seed);
    const auto pick = [&](const std::vector<std::string> &from) { return from[random() % from.size()]; };
    const std::vector<std::string> readings{"Humidity: 45.0%", "DHT11 read failed", "Humidity: 60.0%",
                                            "Temperature: 18.0", "Humidity: 12.3%, Temperature: 4.5",
                                            "Humidity:", "Temperature:", "\xC2\xB0" "C\r\n", "read failed\r\n"};
    const std::vector<std::string> others{"arithmetic_operator: 50", "assignment_operator: 10", "never printed"};
    // The pin checks right after waits draw from their own sequence, so the
    // rest of each seed's scenario stays what it was.
    std::mt19937 at_once(seed * 7919u);
    const std::vector<std::string> changes{"{humidity: 60.0}", "{temperature: 18.0}", "{fault: absent}",
                                           "{fault: none}", "{frame: [45, 0, 23, 4]}", "{fault: none}",
                                           "{humidity: 12.3, temperature: 4.5}", "{fault: truncated}"};
    std::string text = "name: generated " + std::to_string(seed) + "\nboard: {sensor-settle: " +
                       pick({"0ms", "1000ms"}) + "}\nsteps:\n";
    const unsigned blocks = 1 + random() % 4;
    for (unsigned b = 0; b < blocks; ++b) {
        const bool reading = random() % 4 != 0;
        const std::string wanted = pick(reading ? readings : others);
        text += "  - wait-serial: {text: \"" + sensor_text_escaped(wanted) + "\", timeout: 5s}\n";
        // Right after a wait: the moment its last byte's stop bit ended,
        // before the firmware has acted on anything since (the start pulse
        // after line six begins microseconds later on the chip).
        if (at_once() % 3 == 0)
            text += "  - expect-pin: {pin: 4, value: " + std::to_string(at_once() % 2) + "}\n";
        if (random() % 2)
            text += "  - set-sensor: " + pick(changes) + "\n";
        if (reading && random() % 2) {
            text += "  - delay: " + std::to_string(5 + random() % 1800) + "ms\n";
            text += "  - expect-pin: {pin: 4, value: " + std::to_string(random() % 5 != 0) + "}\n";
        }
    }
    return text;
}

void expect_same_on_both(const std::string &file)
{
    const Verdict on_sim = verdict_of(run(sim, {"--fast", "--scenario", file}), file);
    const Verdict on_emu = verdict_of(run(emu, {"--fast", "--scenario", file}), file);
    EXPECT_EQ(on_sim.status, on_emu.status);
    EXPECT_EQ(on_sim.step, on_emu.step);
    EXPECT_EQ(on_sim.out, on_emu.out);
    ASSERT_EQ(on_sim.at_s.has_value(), on_emu.at_s.has_value());
    if (on_sim.at_s) {
        const double emu_later_us = (*on_emu.at_s - *on_sim.at_s) * 1e6;
        EXPECT_LE(emu_later_us, emu_later_max_us);
        EXPECT_GE(emu_later_us, -emu_earlier_max_us);
    }
}

} // namespace

TEST(TwoBoards, EveryExampleScenarioEndsAlike)
{
    std::vector<std::string> files;
    for (const auto &entry : std::filesystem::directory_iterator(SCENARIO_DIR))
        if (entry.path().extension() == ".yaml")
            files.push_back(entry.path().string());
    ASSERT_GE(files.size(), 3u);
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        expect_same_on_both(file);
    }
}

// A pin check right after a wait for line six: the start pulse that
// follows has not begun on either board (it begins microseconds after the
// stop bit on the chip, at once on the host board).
TEST(TwoBoards, APinCheckRightAfterAWaitIsJudgedAsTheLastByteArrives)
{
    const std::string expects_low = temp_file("low_after_line_six.yaml",
                                              "name: low at once\nsteps:\n"
                                              "  - wait-serial: \"assignment_operator: 10\\r\\n\"\n"
                                              "  - expect-pin: {pin: 4, value: 0}\n");
    const std::string expects_high = temp_file("high_after_line_six.yaml",
                                               "name: high at once\nsteps:\n"
                                               "  - wait-serial: \"assignment_operator: 10\\r\\n\"\n"
                                               "  - expect-pin: {pin: 4, value: 1}\n"
                                               "  - delay: 1ms\n"
                                               "  - expect-pin: {pin: 4, value: 0}\n");
    for (const Program &program : {sim, emu}) {
        SCOPED_TRACE(program.name);
        const ProcessResult low = run(program, {"--fast", "--scenario", expects_low});
        EXPECT_EQ(low.exit_status, 3) << low.err;
        EXPECT_NE(low.err.find(expects_low + ":4:5: expect-pin: GPIO 4 is 1, expected 0"), std::string::npos) << low.err;
        const ProcessResult high = run(program, {"--fast", "--scenario", expects_high});
        EXPECT_EQ(high.exit_status, 0) << high.err;
    }
    expect_same_on_both(expects_low);
    expect_same_on_both(expects_high);
}

TEST(TwoBoards, GeneratedScenariosEndAlike)
{
    unsigned failing = 0, timed = 0;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        const std::string text = generated_scenario(seed);
        SCOPED_TRACE(text);
        const std::string file = temp_file("generated_" + std::to_string(seed) + ".yaml", text);
        expect_same_on_both(file);
        const Verdict on_sim = verdict_of(run(sim, {"--fast", "--scenario", file}), file);
        failing += on_sim.status != 0;
        timed += on_sim.at_s.has_value();
    }
    EXPECT_GE(timed, 3u); // verdicts with a moment to compare, not only timeouts
    // The set holds passing and failing runs both, or it proves little.
    EXPECT_GT(failing, 0u);
    EXPECT_LT(failing, 12u);
}
