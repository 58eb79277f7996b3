// Scenario files as a user writes them: every step form read into its
// meaning, and every mistake refused before anything runs, with the place
// (line and column counted by hand from the texts below).
#include <gtest/gtest.h>

#include <filesystem>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "scenario_parser.h"

using namespace veskar::scenario;
using veskar::sensor::Dht11Fault;
using veskar::sensor::Frame;
using veskar::sensor::SensorChange;

namespace {

constexpr Picoseconds ms = 1'000'000'000;

Step at(Action action, int line, int column) { return {std::move(action), {"s.yaml", line, column}}; }

SetSensor sensor_change(SensorChange change) { return {change}; }

} // namespace

TEST(ScenarioParser, ReadsEveryStepForm)
{
    const Scenario scenario = parse_scenario("name: every step\n"
                                             "steps:\n"
                                             "  - delay: 500ms\n"
                                             "  - wait-serial: DHT11 read failed\n"
                                             "  - wait-serial: {text: \"Humidity: 55.0%\", timeout: 5s}\n"
                                             "  - set-sensor: {humidity: 55.0, temperature: -5.3}\n"
                                             "  - set-sensor:\n"
                                             "      temperature: 21.7\n"
                                             "  - set-sensor: {frame: [45, 0, 23, 4]}\n"
                                             "  - set-sensor: {frame: \"1,2,3,4,99\"}\n"
                                             "  - set-sensor: {fault: absent}\n"
                                             "  - set-sensor: {fault: none}\n"
                                             "  - expect-pin: {pin: 4, value: 1}\n"
                                             "  - expect-pin: {value: 0, pin: 29}\n",
                                             "s.yaml");
    EXPECT_EQ(scenario.name, "every step");
    const std::vector<Step> expected{
        at(Delay{500 * ms}, 3, 5),
        at(WaitSerial{"DHT11 read failed", 10'000 * ms}, 4, 5),
        at(WaitSerial{"Humidity: 55.0%", 5'000 * ms}, 5, 5),
        at(sensor_change({.humidity = 550, .temperature = -53}), 6, 5),
        at(sensor_change({.temperature = 217}), 7, 5),
        at(sensor_change({.frame = Frame{45, 0, 23, 4, 72}}), 9, 5),
        at(sensor_change({.frame = Frame{1, 2, 3, 4, 99}}), 10, 5),
        at(sensor_change({.fault = Dht11Fault::absent}), 11, 5),
        at(sensor_change({.fault = Dht11Fault::none}), 12, 5),
        at(ExpectPin{4, true}, 13, 5),
        at(ExpectPin{29, false}, 14, 5),
    };
    EXPECT_EQ(scenario.steps, expected);
}

TEST(ScenarioParser, RefusesMistakesWithTheirPlace)
{
    struct Case {
        std::string steps; // after "name: n\nsteps:\n" (two lines)
        std::string where;
        std::string mentions;
    };
    const std::vector<Case> cases{
        {"  - sleep: 5ms\n", "3:5", "unknown key \"sleep\" in a step"},
        {"  - delay: 5 minutes\n", "3:12", "such as 500ms"},
        {"  - delay: [5ms]\n", "3:12", "wants a value, not a list"},
        {"  - delay:\n", "3:5", "wants a value, not nothing"},
        {"  - delay: 5ms\n    wait-serial: x\n", "3:5", "exactly one of"},
        {"  - {}\n", "3:5", "exactly one of"},
        {"  - delay\n", "3:5", "a step wants a mapping"},
        {"  - wait-serial: {text: x, timeout: 0s}\n", "3:37", "longer than 0"},
        {"  - wait-serial: {text: x, timout: 5s}\n", "3:28", "unknown key \"timout\""},
        {"  - wait-serial: {timeout: 5s}\n", "3:18", "no text"},
        {"  - wait-serial: \"\"\n", "3:18", "empty"},
        {"  - set-sensor: {humidity: 55.05}\n", "3:28", "more than one decimal"},
        {"  - set-sensor: {humidity: 300}\n", "3:28", "0.0 to 255.9"},
        {"  - set-sensor: {temperature: -300}\n", "3:31", "-255.9 to 255.9"},
        {"  - set-sensor: {humidity: 50, frame: [1, 2, 3, 4]}\n", "3:17", "not both"},
        {"  - set-sensor: {}\n", "3:17", "changes nothing"},
        {"  - set-sensor: {fault: broken}\n", "3:25", "stuck-low"},
        {"  - set-sensor: {frame: [1, 2, 3]}\n", "3:25", "4 or 5"},
        {"  - set-sensor: {frame: [1, 2, 3, 256]}\n", "3:25", "0 to 255"},
        {"  - set-sensor: {frame: [1, \"2,3\", 4]}\n", "3:29", "frame byte"},
        {"  - set-sensor: {frame: [1, [2], 3, 4]}\n", "3:29", "not a list"},
        {"  - set-sensor: {fault: absent, fault: none}\n", "3:33", "twice"},
        {"  - expect-pin: {pin: 30, value: 1}\n", "3:23", "0 to 29"},
        {"  - expect-pin: {pin: 4, value: high}\n", "3:33", "0 to 1"},
        {"  - expect-pin: {pin: -1, value: 1}\n", "3:23", "0 to 29"},
        {"  - expect-pin: {pin: 4}\n", "3:17", "both pin and value"},
        {"  - delay: 5ms\n  - delay: [\n", "5:1", ""}, // yaml-cpp's own words
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.steps);
        try {
            parse_scenario("name: n\nsteps:\n" + c.steps, "s.yaml");
            ADD_FAILURE() << "accepted";
        } catch (const ScenarioError &e) {
            const std::string message = e.what();
            EXPECT_EQ(message.rfind("s.yaml:" + c.where + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.mentions), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

TEST(ScenarioParser, RefusesAFileWithoutTheTopLevelShape)
{
    struct Case {
        std::string text;
        std::string message;
    };
    for (const Case &c : {
             Case{"", "s.yaml:1:1: a scenario is a mapping with name and steps, not nothing"},
             Case{"- delay: 5ms\n", "s.yaml:1:1: a scenario is a mapping with name and steps, not a list"},
             Case{"steps: []\n", "s.yaml:1:1: the scenario has no name"},
             Case{"name: n\n", "s.yaml:1:1: the scenario has no steps"},
             Case{"name: n\nsteps: {delay: 5ms}\n", "s.yaml:2:8: steps wants a list, not a mapping"},
             // It would pass having checked nothing.
             Case{"name: nothing\nsteps: []\n", "s.yaml:2:8: steps is an empty list: a scenario needs at least one step"},
             Case{"name: n\nsteps: []\nstep: []\n", "s.yaml:3:1: unknown key \"step\" in the scenario; use board, name, steps"},
             Case{"name: n\nsteps: []\n\"a\\nb\\r\": 1\n", "s.yaml:3:1: unknown key \"a\\nb\\x0D\" in the scenario; use board, name, steps"},
             Case{"name: n\nsteps: []\n---\nname: m\nsteps: []\n",
                  "s.yaml:3:1: a scenario file holds one YAML document, not more"},
             Case{",\n", "s.yaml:1:1: this is not a YAML mapping (a stray ','?)"}, // yaml-cpp would loop
         }) {
        try {
            parse_scenario(c.text, "s.yaml");
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const ScenarioError &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(ScenarioParser, LoadsAFileAndNamesAMissingOne)
{
    // Another tree's run of the suite may be under way at the same time.
    const std::string path = testing::TempDir() + "scenario_parser_test_" + std::to_string(::getpid()) + ".yaml";
    std::ofstream(path) << "name: from a file\nsteps:\n  - delay: 1s\n";
    EXPECT_EQ(load_scenario(path).steps, (std::vector<Step>{{Delay{1000 * ms}, {path, 3, 5}}}));
    std::remove(path.c_str());
    EXPECT_THROW(
        {
            try {
                load_scenario(path);
            } catch (const ScenarioError &e) {
                EXPECT_EQ(std::string(e.what()), path + ": cannot read the scenario file: No such file or directory");
                throw;
            }
        },
        ScenarioError);
}

// A frame reads in a scenario as it does on the command line and in live
// control, blanks after the commas included.
TEST(ScenarioParser, AFrameMayHaveBlanksAfterItsCommas)
{
    const Scenario scenario = parse_scenario("name: spaced frame\n"
                                             "steps:\n"
                                             "  - set-sensor:\n"
                                             "      frame: 45, 0, 23, 4\n"
                                             "  - set-sensor: {frame: \"1, 2, 3, 4, 99\"}\n",
                                             "s.yaml");
    const std::vector<Step> expected{
        at(sensor_change({.frame = Frame{45, 0, 23, 4, 72}}), 3, 5),
        at(sensor_change({.frame = Frame{1, 2, 3, 4, 99}}), 5, 5),
    };
    EXPECT_EQ(scenario.steps, expected);
}

TEST(ScenarioParser, ADirectoryIsRefusedInOneLine)
{
    const std::string dir = testing::TempDir() + "scenario_parser_dir";
    std::filesystem::create_directories(dir);
    try {
        load_scenario(dir);
        ADD_FAILURE() << "a directory was read as a scenario";
    } catch (const ScenarioError &e) {
        EXPECT_EQ(std::string(e.what()), dir + ": cannot read the scenario file: it is a directory");
    }
}

TEST(ScenarioParser, ReadsBoardSettingsAndTheWrapStep)
{
    const Scenario s = parse_scenario("name: n\nboard: {sensor-settle: 0ms, timer-start: 4294934296}\n"
                                      "steps:\n  - expect-wrap-in-exchange: {timeout: 2s}\n"
                                      "  - expect-wrap-in-exchange:\n",
                                      "s.yaml");
    EXPECT_EQ(s.board, (BoardSettings{Picoseconds{0}, 4294934296u}));
    ASSERT_EQ(s.steps.size(), 2u);
    EXPECT_EQ(s.steps[0].action, Action{ExpectWrap{2000 * ms}});
    EXPECT_EQ(s.steps[1].action, Action{ExpectWrap{}});
    EXPECT_EQ(parse_scenario("name: n\nsteps: [{delay: 1ms}]\n", "s.yaml").board, BoardSettings{});
}

TEST(ScenarioParser, RefusesBoardSettingsAndLengthsBeyondTheLimits)
{
    std::string long_run = "name: n\nsteps:\n";
    for (int i = 0; i < 101; ++i)
        long_run += "  - delay: 86400s\n";
    struct Case {
        std::string text;
        std::string says;
    };
    for (const Case &c : {
             Case{"name: n\nboard: {timer-start: 4503599627370497}\nsteps: []\n",
                  "s.yaml:2:22: timer-start is \"4503599627370497\", not a whole number from 0 to 4503599627370496"},
             Case{"name: n\nboard: {sensor-settle: 3601s}\nsteps: []\n", "s.yaml:2:24: sensor-settle goes up to 3600 s"},
             Case{"name: n\nboard: {clock: 1}\nsteps: []\n", "unknown key \"clock\" in board"},
             Case{"name: n\nsteps:\n  - expect-wrap-in-exchange: {timeout: 0s}\n", "timeout must be longer than 0"},
             Case{"name: n\nsteps:\n  - expect-wrap-in-exchange: {pin: 4}\n", "unknown key \"pin\""},
             Case{long_run, "s.yaml:3:3: the steps' delays and timeouts add up to more than a run may last (8640000 s)"},
         }) {
        SCOPED_TRACE(c.text.substr(0, 60));
        try {
            parse_scenario(c.text, "s.yaml");
            ADD_FAILURE() << "accepted";
        } catch (const ScenarioError &e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}
