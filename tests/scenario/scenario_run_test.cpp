// The run's state machine driven the way the boards drive it: a fake board
// that prints given console text at given times and records what the run
// does to it. Times are worked out from the scenarios by hand.
#include <gtest/gtest.h>

#include <map>

#include "scenario_parser.h"
#include "scenario_run.h"

using namespace veskar::scenario;
using veskar::sensor::SensorChange;

namespace {

constexpr Picoseconds ms = 1'000'000'000;

struct Printed {
    Picoseconds at;
    std::string text;
};

class FakeBoard final : public Board {
public:
    std::map<unsigned, bool> levels;
    std::vector<std::pair<Picoseconds, SensorChange>> changes;
    Picoseconds now = 0;

    std::optional<SensorAnswer> answer;
    std::uint64_t timer_start_us = 0;

    bool pin_level(unsigned gpio) override { return levels[gpio]; }
    void change_sensor(const SensorChange &change) override { changes.emplace_back(now, change); }
    std::optional<SensorAnswer> last_sensor_answer() override { return answer && answer->begin <= now ? answer : std::nullopt; }
    std::uint64_t counter_us(Picoseconds at) override { return timer_start_us + at / 1'000'000; }
};

struct Result {
    Verdict verdict;
    Picoseconds ended_at;
};

// Runs until the verdict, the board stopping at `board_end`, printing
// `console` (in time order) on the way.
Result drive(ScenarioRun &run, FakeBoard &board, const std::vector<Printed> &console, Picoseconds board_end)
{
    std::size_t next = 0, offset = 0;
    run.advance(board.now, board);
    while (!run.verdict()) {
        const Picoseconds until = std::min(run.next_deadline(), board_end);
        bool early = false;
        while (!early && next < console.size() && console[next].at <= until) {
            board.now = console[next].at;
            early = run.console_byte(console[next].text[offset], board.now);
            if (++offset == console[next].text.size())
                offset = 0, ++next;
        }
        if (!early) {
            board.now = until;
            if (until == board_end) {
                run.board_stopped(board.now);
                break;
            }
        }
        run.advance(board.now, board);
    }
    return {*run.verdict(), board.now};
}

Scenario scenario(const std::string &steps) { return parse_scenario("name: test\nsteps:\n" + steps, "t.yaml"); }

} // namespace

TEST(ScenarioRun, StepsHappenAtTheirVirtualTimes)
{
    const Scenario s = scenario("  - delay: 500ms\n"
                                "  - set-sensor: {humidity: 50}\n"
                                "  - wait-serial: DHT11\n"
                                "  - set-sensor: {fault: absent}\n"
                                "  - delay: 1s\n"
                                "  - expect-pin: {pin: 4, value: 1}\n");
    FakeBoard board;
    board.levels[4] = true;
    ScenarioRun run(&s, {}, 0);
    const Result r = drive(run, board, {{300 * ms, "DHT11 early "}, {700 * ms, "x DHT11 read failed"}}, 60'000 * ms);
    EXPECT_EQ(r.verdict.outcome, Outcome::passed) << r.verdict.message;
    ASSERT_EQ(board.changes.size(), 2u);
    EXPECT_EQ(board.changes[0].first, 500 * ms);
    // The text printed at 300 ms, before the wait began, already counts.
    EXPECT_EQ(board.changes[1].first, 500 * ms);
    EXPECT_EQ(r.ended_at, 1500 * ms);
}

TEST(ScenarioRun, AWaitSeesOnlyWhatCameAfterThePreviousWait)
{
    const Scenario s = scenario("  - wait-serial: cycle\n"
                                "  - wait-serial: {text: cycle, timeout: 1s}\n"
                                "  - set-sensor: {fault: none}\n");
    FakeBoard board;
    ScenarioRun run(&s, {}, 0);
    const Result r = drive(run, board, {{100 * ms, "cycle 1"}, {2500 * ms, "cycle 2"}}, 60'000 * ms);
    EXPECT_EQ(r.verdict.outcome, Outcome::expectation_failed);
    EXPECT_EQ(r.verdict.message, "t.yaml:4:5: wait-serial \"cycle\" timed out after 1 s");
    EXPECT_EQ(r.ended_at, 1100 * ms);
    EXPECT_TRUE(board.changes.empty());
}

TEST(ScenarioRun, AWaitEndsWithTheByteThatCompletesTheText)
{
    const Scenario s = scenario("  - wait-serial: \"read failed\\r\\n\"\n"
                                "  - set-sensor: {temperature: 1}\n");
    FakeBoard board;
    ScenarioRun run(&s, {}, 0);
    const Result r = drive(run, board, {{42 * ms, "DHT11 read failed\r"}, {43 * ms, "\n"}}, 60'000 * ms);
    EXPECT_EQ(r.verdict.outcome, Outcome::passed) << r.verdict.message;
    ASSERT_EQ(board.changes.size(), 1u);
    EXPECT_EQ(board.changes[0].first, 43 * ms);
}

TEST(ScenarioRun, APinThatDoesNotMatchFailsTheRunThere)
{
    const Scenario s = scenario("  - delay: 2ms\n"
                                "  - expect-pin: {pin: 4, value: 1}\n"
                                "  - set-sensor: {fault: none}\n");
    FakeBoard board;
    ScenarioRun run(&s, {}, 0);
    const Result r = drive(run, board, {}, 60'000 * ms);
    EXPECT_EQ(r.verdict.outcome, Outcome::expectation_failed);
    EXPECT_EQ(r.verdict.message, "t.yaml:4:5: expect-pin: GPIO 4 is 0, expected 1 at 0.002000 s");
    EXPECT_TRUE(board.changes.empty());
}

TEST(ScenarioRun, CommandLineChecksDecideARun)
{
    struct Case {
        RunChecks checks;
        bool with_scenario;
        Outcome outcome;
        Picoseconds ended_at;
    };
    const Scenario s = scenario("  - delay: 3s\n");
    const std::vector<Printed> console{{1000 * ms, "all well"}, {1003 * ms, "!\r\n"}, {2000 * ms, "DHT11 read failed"}};
    const std::vector<Case> cases{
        {{.fail_text = "read failed"}, false, Outcome::expectation_failed, 2000 * ms},
        // The run ends with the line the text is in, passed as the text came.
        {{.expect_text = "well"}, false, Outcome::passed, 1003 * ms},
        {{.expect_text = "well!\r\n"}, false, Outcome::passed, 1003 * ms},
        {{.expect_text = "well", .fail_text = "!"}, false, Outcome::passed, 1003 * ms},
        // A line that never ends holds the run a quarter of a second at most.
        {{.expect_text = "read"}, false, Outcome::passed, 2250 * ms},
        {{.expect_text = "read failed", .fail_text = "well"}, false, Outcome::expectation_failed, 1000 * ms},
        {{.expect_text = "never printed"}, false, Outcome::expectation_failed, 10'000 * ms}, // the board stops
        {{.timeout = 1500 * ms}, false, Outcome::timed_out, 1500 * ms},
        {{.fail_text = "read failed", .timeout = 1500 * ms}, false, Outcome::timed_out, 1500 * ms},
        {{}, false, Outcome::passed, 10'000 * ms},
        {{}, true, Outcome::passed, 3000 * ms},
        {{.expect_text = "never printed"}, true, Outcome::expectation_failed, 3000 * ms},
        {{.timeout = 3000 * ms}, true, Outcome::timed_out, 3000 * ms}, // a tie goes to the timeout
        {{.timeout = 20'000 * ms}, true, Outcome::passed, 3000 * ms},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Case &c = cases[i];
        FakeBoard board;
        ScenarioRun run(c.with_scenario ? &s : nullptr, c.checks, 0);
        const Result r = drive(run, board, console, 10'000 * ms);
        EXPECT_EQ(r.verdict.outcome, c.outcome) << r.verdict.message;
        EXPECT_EQ(r.ended_at, c.ended_at) << r.verdict.message;
    }
}

TEST(ScenarioRun, ABoardThatStopsEarlyLeavesTheScenarioUnfinished)
{
    const Scenario s = scenario("  - delay: 5s\n  - set-sensor: {fault: none}\n");
    FakeBoard board;
    ScenarioRun run(&s, {}, 0);
    const Result r = drive(run, board, {}, 2000 * ms);
    EXPECT_EQ(r.verdict.outcome, Outcome::expectation_failed);
    EXPECT_EQ(r.verdict.message, "t.yaml:3:5: the run ended at 2.000000 s before this step was done");
}

TEST(ScenarioRun, TimesCountFromTheBoardsStart)
{
    // A board whose clock starts late (the emulator after boot, say).
    const Scenario s = scenario("  - delay: 1s\n  - set-sensor: {fault: none}\n");
    FakeBoard board;
    board.now = 7000 * ms;
    ScenarioRun run(&s, {.timeout = 1500 * ms}, board.now);
    const Result r = drive(run, board, {}, 60'000 * ms);
    EXPECT_EQ(r.verdict.outcome, Outcome::passed) << r.verdict.message;
    ASSERT_EQ(board.changes.size(), 1u);
    EXPECT_EQ(board.changes[0].first, 8000 * ms);
}

// The console between two waits outgrows the runner's buffer: the buffer
// drops what no check can still need, and the second wait must still search
// from the right place in what is left.
TEST(ScenarioRun, AWaitAfterTheConsoleBufferIsTrimmedStillFindsItsText)
{
    // The first wait's text comes only after the delay, far into a console
    // that has outgrown the buffer; the bytes after it trim the buffer.
    const Scenario s = scenario("  - delay: 1700s\n"
                                "  - wait-serial: \"Humidity: 60.0%\"\n"
                                "  - wait-serial: {text: \"Humidity: 60.0%\", timeout: 3s}\n");
    const std::string operators = "arithmetic_operator: 50\r\nincrement_operator: 5\r\nrelational_operator: 0\r\n"
                                  "logical_operator: 0\r\nbitwise_operator: 10\r\nassignment_operator: 10\r\n";
    std::vector<Printed> console;
    for (Picoseconds at = 0; at < 1710'000 * ms; at += 2000 * ms)
        console.push_back({at, operators + (at < 1700'000 * ms ? "Humidity: 45.0%" : "Humidity: 60.0%") + "\r\n"});
    FakeBoard board;
    ScenarioRun run(&s, {}, 0);
    const Result r = drive(run, board, console, 1800'000 * ms);
    EXPECT_EQ(r.verdict.outcome, Outcome::passed) << r.verdict.message;
    EXPECT_EQ(r.ended_at, 1702'000 * ms);
}

TEST(ScenarioRun, WithAScenarioTheExpectedTextIsOneMoreExpectation)
{
    struct Case {
        std::string steps;
        Outcome outcome;
        Picoseconds ended_at;
    };
    const std::vector<Printed> console{{1000 * ms, "all well"}, {2000 * ms, "DHT11 read failed"}};
    for (const Case &c : {
             // Seen early: the steps after it still run, and still fail.
             Case{"  - delay: 1500ms\n  - expect-pin: {pin: 4, value: 1}\n", Outcome::expectation_failed, 1500 * ms},
             Case{"  - delay: 1500ms\n  - expect-pin: {pin: 4, value: 0}\n", Outcome::passed, 1500 * ms},
             // Seen only after the scenario ended: too late.
             Case{"  - delay: 500ms\n", Outcome::expectation_failed, 500 * ms},
         }) {
        SCOPED_TRACE(c.steps);
        const Scenario s = scenario(c.steps);
        FakeBoard board;
        ScenarioRun run(&s, {.expect_text = "well"}, 0);
        const Result r = drive(run, board, console, 10'000 * ms);
        EXPECT_EQ(r.verdict.outcome, c.outcome) << r.verdict.message;
        EXPECT_EQ(r.ended_at, c.ended_at) << r.verdict.message;
    }
}

TEST(ScenarioRun, ACounterWrapIsJudgedOnTheNextAnswer)
{
    struct Case {
        std::uint64_t timer_start_us;
        std::optional<SensorAnswer> answer;
        Outcome outcome;
        std::string says;
    };
    constexpr std::uint64_t wrap = std::uint64_t{1} << 32;
    // The answer runs from 30 ms to 34 ms; the firmware prints at 35 ms.
    const SensorAnswer answer{1, 30 * ms, 34 * ms};
    for (const Case &c : {
             Case{wrap - 32'000, answer, Outcome::passed, "ran to its end"},
             Case{wrap - 29'000, answer, Outcome::expectation_failed,
                  "t.yaml:3:5: expect-wrap-in-exchange: the counter's low 32 bits ran from 0x000003e8 to 0x00001388 "
                  "without wrapping during the exchange from 0.030000 s to 0.034000 s"},
             Case{wrap - 35'000, answer, Outcome::expectation_failed, "ran from 0xffffec78 to 0xfffffc18"},
             Case{wrap - 32'000, std::nullopt, Outcome::expectation_failed,
                  "t.yaml:3:5: expect-wrap-in-exchange: no exchange with the sensor within 1 s"},
         }) {
        SCOPED_TRACE(c.timer_start_us);
        const Scenario s = scenario("  - expect-wrap-in-exchange: {timeout: 1s}\n");
        FakeBoard board;
        board.timer_start_us = c.timer_start_us;
        board.answer = c.answer;
        ScenarioRun run(&s, {}, 0);
        const Result r = drive(run, board, {{35 * ms, "Humidity"}}, 10'000 * ms);
        EXPECT_EQ(r.verdict.outcome, c.outcome) << r.verdict.message;
        EXPECT_NE(r.verdict.message.find(c.says), std::string::npos) << r.verdict.message;
    }
}

TEST(ScenarioRun, AnAnswerUnderWayAsTheStepBeginsDoesNotCount)
{
    const Scenario s = scenario("  - delay: 31ms\n  - expect-wrap-in-exchange: {timeout: 1s}\n");
    FakeBoard board;
    board.timer_start_us = (std::uint64_t{1} << 32) - 32'000; // wraps inside that answer
    board.answer = SensorAnswer{1, 30 * ms, 34 * ms};
    ScenarioRun run(&s, {}, 0);
    const Result r = drive(run, board, {{35 * ms, "Humidity"}}, 10'000 * ms);
    EXPECT_EQ(r.verdict.outcome, Outcome::expectation_failed);
    EXPECT_NE(r.verdict.message.find("no exchange with the sensor within 1 s"), std::string::npos) << r.verdict.message;
}
