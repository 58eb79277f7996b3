// veskar-check reading a pseudo-terminal that the test writes to as a board
// would: right and wrong lines, line ends, periods, noise and silence.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::exit_status;

namespace {

const std::string operators = "arithmetic_operator: 50\r\n"
                              "increment_operator: 5\r\n"
                              "relational_operator: 0\r\n"
                              "logical_operator: 0\r\n"
                              "bitwise_operator: 10\r\n"
                              "assignment_operator: 10\r\n";
const std::string reading = "Humidity: 45.0%, Temperature: 23.4\xC2\xB0" "C\r\n";
const std::string failure = "DHT11 read failed\r\n";
const std::string cycle = operators + reading;
const std::string line_one = "arithmetic_operator: 50\r\n";
const std::string first_three = "arithmetic_operator: 50\r\nincrement_operator: 5\r\nrelational_operator: 0\r\n";

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The master side of a fresh pseudo-terminal; its slave is the "device".
class Pty {
public:
    Pty()
    {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        // ptsname_r: the tests open two terminals at once from two threads,
        // and ptsname's one static buffer could hand both the same name.
        char name[64];
        if (ptsname_r(master_, name, sizeof name) != 0)
            throw std::runtime_error("no name for the pseudo-terminal");
        path_ = name;
        // veskar-check must not hold the master too, or closing it here would not end the terminal.
        fcntl(master_, F_SETFD, FD_CLOEXEC);
    }
    ~Pty() { close_master(); }
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    const std::string &path() const { return path_; }
    void write_all(const std::string &bytes) const
    {
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                throw std::runtime_error("pty write failed");
            done += static_cast<std::size_t>(n);
        }
    }
    // The board going away: the reader sees the end of the terminal.
    void close_master()
    {
        if (master_ >= 0)
            close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    std::string path_;
};

struct Step {
    std::chrono::milliseconds after; // since the previous step
    std::string bytes;
};

// A board's period: 2 s of pause plus the exchange and the text.
constexpr auto period = 2037ms;
// From line 6 to the reading line: the 18 ms start pulse and the answer.
constexpr auto exchange = 22ms;

// A cycle as the board prints it: the operator lines, then its last line
// after the exchange with the sensor.
std::vector<Step> timed_cycle(std::chrono::milliseconds after, const std::string &last_line = reading,
                              const std::string &operator_lines = operators)
{
    return {{after, operator_lines}, {exchange, last_line}};
}

// The steps in order, one list.
std::vector<Step> joined(std::initializer_list<std::vector<Step>> parts)
{
    std::vector<Step> out;
    for (const auto &part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// The next cycle's first line, a period after the last cycle began.
std::vector<Step> next_start(std::chrono::milliseconds after = period - exchange) { return {{after, line_one}}; }

using Clock = std::chrono::steady_clock;

// How late this test may write a step before its own timing, not the
// checker's, would decide the verdict; a run that was later is played again.
constexpr auto harness_slack = 15ms;
constexpr int attempts = 3;

struct Outcome {
    int status = -1;
    std::string out;
    std::optional<std::chrono::milliseconds> told_after; // from the fault step to the end of the run
    std::chrono::milliseconds harness_late{0};           // the latest write, against its time
};

struct Play {
    std::vector<Step> steps;
    std::vector<std::string> args; // besides the device
    std::optional<std::size_t> fault_step = std::nullopt;
    std::optional<std::chrono::milliseconds> interrupt_after = std::nullopt; // after the fault step (or the last)
    bool then_close = false; // close the terminal 10 ms after the last step (before its next line is due)
};

// Plays the steps to veskar-check on a fresh pseudo-terminal, at their times
// from the moment the checker has set the port up.
Outcome play_once(const Play &p)
{
    Pty pty;
    std::vector<std::string> args{pty.path()};
    args.insert(args.end(), p.args.begin(), p.args.end());
    ChildProcess check(VESKAR_CHECK, args);
    Outcome outcome;
    // The port is set up and flushed once the heading is out.
    if (!check.read_stdout_until("verdict\n", 5s)) {
        outcome.out = check.out() + check.err();
        return outcome;
    }
    enum class Action { write, close, interrupt };
    struct Event {
        Clock::time_point at;
        Action action;
        std::size_t step;
    };
    std::vector<Event> events;
    Clock::time_point at = Clock::now();
    for (std::size_t i = 0; i < p.steps.size(); ++i) {
        at += p.steps[i].after;
        events.push_back({at, Action::write, i});
    }
    if (p.then_close)
        events.push_back({at + 10ms, Action::close, p.steps.size()});
    if (p.interrupt_after) {
        const Clock::time_point from = events[p.fault_step.value_or(p.steps.size() - 1)].at;
        events.push_back({from + *p.interrupt_after, Action::interrupt, 0});
    }
    std::stable_sort(events.begin(), events.end(), [](const Event &a, const Event &b) { return a.at < b.at; });

    std::optional<Clock::time_point> fault_at;
    std::optional<int> ended;
    for (const Event &event : events) {
        ended = check.wait(std::chrono::ceil<std::chrono::milliseconds>(event.at - Clock::now()));
        if (ended)
            break;
        outcome.harness_late = std::max(outcome.harness_late,
                                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - event.at));
        switch (event.action) {
        case Action::write:
            pty.write_all(p.steps[event.step].bytes);
            break;
        case Action::close:
            pty.close_master();
            break;
        case Action::interrupt:
            check.send(SIGINT);
            break;
        }
        if (event.action == Action::write && p.fault_step == event.step)
            fault_at = Clock::now();
    }
    if (!ended)
        ended = check.wait(10s);
    if (fault_at)
        outcome.told_after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *fault_at);
    outcome.status = exit_status(ended);
    outcome.out = check.out() + check.err();
    return outcome;
}

// A run in which this test kept its own timing (a busy host may make it
// late: then the run says nothing of the checker and is played again).
Outcome play(const Play &p)
{
    Outcome outcome;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        outcome = play_once(p);
        if (outcome.harness_late <= harness_slack)
            return outcome;
    }
    ADD_FAILURE() << "the test wrote its steps up to " << outcome.harness_late.count() << " ms late in " << attempts
                  << " runs";
    return outcome;
}

struct FeedCase {
    const char *name;
    std::vector<Step> steps;
    std::uint64_t cycles;
    bool then_close; // close the terminal once the steps have been read
    int status;
    std::vector<std::string> words; // in the report, in any order
    std::vector<std::string> extra_args = {};
};

const FeedCase feed_cases[] = {
    {"a_whole_cycle_passes_once_the_next_begins", joined({timed_cycle(0ms), next_start()}), 1, false, 0,
     {"Humidity: 45.0%, Temperature: 23.4\xC2\xB0" "C", "verdict: PASS, 1 cycle(s)"}},
    {"the_failure_line_alone_fails_for_no_reading", joined({timed_cycle(0ms, failure), next_start()}), 1, false, 1,
     {"DHT11 read failed", "verdict: FAIL, no reading in 1 cycle(s): is the DHT11 powered and wired to GPIO 4?"}},
    // 255 + 255 tenths and 0 + 0 tenths: the ends of what a frame gives.
    {"the_largest_and_smallest_values_pass",
     joined({timed_cycle(0ms, "Humidity: 280.5%, Temperature: 0.0\xC2\xB0" "C\r\n"), next_start()}), 1, false, 0,
     {"verdict: PASS"}},
    {"a_value_beyond_any_frame_fails",
     {{0ms, operators + "Humidity: 280.6%, Temperature: 23.4\xC2\xB0" "C\r\n"}}, 1, false, 1,
     {"line 7: humidity \"280.6\" is no value a DHT11 frame gives", "verdict: FAIL, 1 of 1"}},
    {"two_decimals_fail", {{0ms, replaced(cycle, "23.4", "23.40")}}, 1, false, 1,
     {"temperature \"23.40\" is no value a DHT11 frame gives"}},
    {"a_negative_temperature_fails", {{0ms, replaced(cycle, "23.4", "-3.4")}}, 1, false, 1,
     {"temperature \"-3.4\" is no value"}},
    {"a_reading_in_another_form_fails", {{0ms, replaced(cycle, "\xC2\xB0" "C", " C")}}, 1, false, 1,
     {"is not this firmware's line (a reading is \"Humidity: H%, Temperature: T\xC2\xB0" "C\")"}},
    // Other degree signs are text: not a baud-rate problem, only not this firmware's line.
    {"a_masculine_ordinal_for_the_degree_sign_is_not_this_firmwares_line",
     {{0ms, replaced(cycle, "\xC2\xB0" "C", "\xC2\xBA" "C")}}, 1, false, 1,
     {"is not this firmware's line"}},
    {"a_degree_celsius_sign_is_not_this_firmwares_line", {{0ms, replaced(cycle, "\xC2\xB0" "C", "\xE2\x84\x83")}}, 1,
     false, 1, {"is not this firmware's line"}},
    {"a_wrong_operator_value_fails", {{0ms, replaced(cycle, "relational_operator: 0", "relational_operator: 1")}}, 1,
     false, 1, {"line 3: \"relational_operator: 1\" where \"relational_operator: 0\" belongs"}},
    {"a_missing_line_fails",
     {{0ms, replaced(cycle, "bitwise_operator: 10\r\n", "")}, {0ms, operators}}, 1, false, 1,
     {"line 5 missing: bitwise_operator", "verdict: FAIL, 1 of 1 cycle(s) wrong"}},
    {"something_else_in_place_of_the_reading_fails", {{0ms, operators + "DHT11 timeout\r\n"}}, 1, false, 1,
     {"line 7: \"DHT11 timeout\" where a reading or \"DHT11 read failed\" belongs"}},
    {"lf_line_ends_fail", {{0ms, replaced(cycle, "\r\n", "\n")}}, 1, false, 1,
     {"lines 1-7: LF without CR at the line end"}},
    {"cr_line_ends_fail", {{0ms, replaced(cycle, "\r\n", "\r")}}, 1, true, 1, {"CR without LF", "verdict: FAIL"}},
    {"a_start_mid_cycle_is_passed_over",
     joined({{{0ms, "_operator: 10\r\n" + reading}}, timed_cycle(300ms), next_start()}), 1, false, 0,
     {"passed over 2 line(s) of a cycle already under way", "verdict: PASS, 1 cycle(s)"}},
    {"noise_as_from_a_wrong_baud_rate_fails",
     {{0ms, std::string("\xF8\x80\x00\xE0\x1C\xFE\x80\xF0\x00\x86\x98\xF8", 12)}}, 1, false, 1,
     {"bytes that are not text: is the baud rate 115200?", "no whole cycle seen"}},
    {"noise_inside_a_cycle_fails", {{0ms, replaced(cycle, "logical", std::string("lo\xE6\x00ical", 7))}}, 1, false, 1,
     {"line 4: bytes that are not text: is the baud rate 115200?"}},
    {"other_text_than_veskar_fails", {{0ms, replaced(cycle, "arithmetic", "Arithmetic") + "\r\n"}}, 1, false, 1,
     {"8 lines and no \"arithmetic_operator: 50\" line: is this veskar's console?"}},
    {"the_board_going_away_fails", {{0ms, operators}}, 1, true, 1, {"went away", "no whole cycle seen"}},
    {"cycles_at_the_boards_period_pass",
     joined({timed_cycle(0ms), timed_cycle(period - exchange, failure), next_start()}), 2, false, 0,
     {"2.03", "verdict: PASS, 2 cycle(s)"}},
    {"a_period_too_long_fails", joined({timed_cycle(0ms), timed_cycle(2300ms - exchange)}), 2, false, 1,
     {"FAIL: period 2.", "s, not 1.968-2.140 s"}},
    // A cycle 300 ms late and the next on time: the board kept its pace and
    // the late one reached the checker late. One row, a warning, no failure.
    {"a_late_cycle_made_up_for_by_the_next_passes_with_a_warning",
     joined({timed_cycle(0ms), timed_cycle(period + 300ms - exchange), timed_cycle(period - 300ms - exchange),
             next_start()}),
     3, false, 0,
     {"ok, but late cycle followed by an early one: host overloaded? (periods 2.3", "verdict: PASS, 3 cycle(s)",
      "1 warning(s)"}},
    // The false passes: --cycles 1 judged the first cycle without
    // its period, and the time from line 6 to the reading was not bounded.
    {"one_cycle_with_the_next_half_a_second_later_fails",
     joined({timed_cycle(0ms), next_start(500ms - exchange)}), 1, false, 1,
     {"FAIL: period 0.", "s, not 1.968-2.140 s", "verdict: FAIL, 1 of 1 cycle(s) wrong"}},
    {"one_cycle_with_the_next_1_9_s_later_fails", joined({timed_cycle(0ms), next_start(1900ms - exchange)}), 1,
     false, 1, {"FAIL: period 1.", "verdict: FAIL, 1 of 1 cycle(s) wrong"}},
    {"the_reading_1_9_s_after_line_6_fails",
     {{0ms, operators}, {1900ms, reading}, {137ms, operators}, {1900ms, reading}, {137ms, line_one}}, 2, false, 1,
     {"FAIL: the reading line not within 87.4 ms of line 6 (assignment_operator)", "verdict: FAIL, 2 of 2"}},
};

void PrintTo(const FeedCase &c, std::ostream *os) { *os << c.name; }

class FeedTest : public testing::TestWithParam<FeedCase> {};

TEST_P(FeedTest, ReportsAsExpected)
{
    const FeedCase &c = GetParam();
    std::vector<std::string> args{"--cycles", std::to_string(c.cycles)};
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    const Outcome o = play({.steps = c.steps, .args = args, .then_close = c.then_close});
    EXPECT_EQ(o.status, c.status) << o.out;
    for (const std::string &word : c.words)
        EXPECT_NE(o.out.find(word), std::string::npos) << "missing \"" << word << "\" in:\n" << o.out;
}

INSTANTIATE_TEST_SUITE_P(VeskarCheck, FeedTest, testing::ValuesIn(feed_cases),
                         [](const testing::TestParamInfo<FeedCase> &info) { return info.param.name; });

// Broken consoles, each fed once with --cycles set to end on the broken
// cycle and once without --cycles, ended by Ctrl-C: every row but the last
// must end in FAIL within the longest time the board may take to its next
// line, plus reaction time, from the fault, whether the bytes keep coming or
// not.
struct BrokenConsole {
    std::string name;
    std::vector<Step> steps;
    std::size_t fault_step;                     // the fault is due from this step's write on
    std::uint64_t cycles;                       // --cycles for the run that is not interrupted
    std::chrono::milliseconds interrupt_after;  // Ctrl-C this long after the fault step
    std::vector<std::string> words;             // in both reports
    std::vector<std::string> extra_args = {};
    int status = 1;
    bool port_goes_away = false; // closed 10 ms after the last step, which is then the fault step
    std::optional<std::chrono::milliseconds> told_within = std::nullopt; // if not the usual
};

// The latest a fault may be told, from the step it is due at: the longest
// from a reading to the next cycle's first line (2002.3 ms with the clock
// 2 % slow, and 25 ms for delivery), and time for the checker to wake and print.
constexpr auto longest_wait = 2103ms;
constexpr auto reaction_slack = 600ms;

std::string repeated(const std::string &piece, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Bytes every 200 ms for 2.4 s after a good cycle, as a port that never stops.
std::vector<Step> after_a_good_cycle_keep_sending(const std::string &chunk)
{
    std::vector<Step> steps = timed_cycle(0ms);
    for (int i = 0; i < 12; ++i)
        steps.push_back({i == 0 ? 100ms : 200ms, chunk});
    return steps;
}

std::string without_line(std::size_t number, const std::string &from = operators)
{
    std::string out;
    std::size_t line = 1;
    for (std::size_t at = 0; at < from.size(); ++line) {
        const std::size_t end = from.find('\n', at) + 1;
        if (line != number)
            out += from.substr(at, end - at);
        at = end;
    }
    return out;
}

const std::string text_chunk = repeated("arithmetic_operator: 50 ", 4) + "abcd"; // 100 bytes, no LF
// Bytes as a wrong baud rate makes of text: 100 without an LF, and lines of them.
const std::string noise_piece("\xF8\x80\x00\xE0\x1C\xFE\x80\xF0\x86\x98", 10);
const std::string noise_chunk = repeated(noise_piece, 10);
const std::string noise_lines = repeated(noise_piece + "\n", 4);
const std::string operators_without_the_last = replaced(operators, "assignment_operator: 10\r\n", "");
const std::string second_first = "increment_operator: 5\r\narithmetic_operator: 50\r\n" +
                                 without_line(1, without_line(1));

std::vector<BrokenConsole> broken_consoles()
{
    std::vector<BrokenConsole> rows = {
        {"text_without_line_ends_after_a_good_cycle", after_a_good_cycle_keep_sending(text_chunk), 2, 1, 300ms,
         {"no line end in ", "bytes, from \"arithmetic_operator: 50 arithmetic"}},
        {"non_text_without_line_ends_after_a_good_cycle", after_a_good_cycle_keep_sending(noise_chunk), 2, 1, 300ms,
         {"bytes that are not text: is the baud rate 115200?"}},
        {"non_text_with_line_feeds_after_a_good_cycle", after_a_good_cycle_keep_sending(noise_lines), 2, 1, 300ms,
         {"bytes that are not text: is the baud rate 115200?"}},
        {"line_1_missing", joined({timed_cycle(0ms), timed_cycle(period - exchange, reading, without_line(1))}), 3,
         2, 300ms, {"line 1 missing: arithmetic_operator"}},
    };
    const char *names[] = {"increment_operator", "relational_operator", "logical_operator", "bitwise_operator",
                           "assignment_operator"};
    for (std::size_t line = 2; line <= 6; ++line) {
        rows.push_back({"line_" + std::to_string(line) + "_missing",
                        timed_cycle(0ms, reading, without_line(line)), 1, 1, 300ms,
                        {"line " + std::to_string(line) + " missing: " + names[line - 2]}});
    }
    // The reading is the last line: that it is missing shows only when the
    // longest exchange is over.
    rows.push_back({"line_7_missing", {{0ms, operators}}, 0, 1, 300ms,
                    {"line 7 missing: reading", "the reading line not within"}});
    rows.push_back({"an_extra_line",
                    timed_cycle(0ms, reading, replaced(operators, "logical_operator", "debug: x=5\r\nlogical_operator")),
                    1, 1, 300ms, {"1 extra line(s), the first \"debug: x=5\""}});
    rows.push_back({"lines_out_of_order",
                    timed_cycle(0ms, reading,
                                replaced(replaced(operators, "relational_operator: 0\r\n", ""),
                                         "logical_operator: 0\r\n", "logical_operator: 0\r\nrelational_operator: 0\r\n")),
                    1, 1, 300ms, {"lines out of order: relational_operator after logical_operator"}});
    rows.push_back({"the_first_two_lines_swapped",
                    joined({timed_cycle(0ms), timed_cycle(period - exchange, reading, second_first)}), 3, 2, 300ms,
                    {"lines out of order: arithmetic_operator after increment_operator"}});
    // Its line 6 after its reading: out of order, as the line came with its cycle.
    rows.push_back({"the_reading_before_the_last_operator_line",
                    {{0ms, operators_without_the_last}, {exchange, reading + "assignment_operator: 10\r\n"}},
                    1, 1, 300ms, {"lines out of order: assignment_operator after reading"}});
    rows.push_back({"a_cycle_early", joined({timed_cycle(0ms), timed_cycle(1800ms - exchange)}), 2, 1, 300ms,
                    {"FAIL: period 1.", "s, not 1.968-2.140 s"}});
    // A next cycle overdue is waited for one period more (it may come late
    // and the one after make up for it), so the fault is told that much later.
    rows.push_back({"no_next_cycle", timed_cycle(0ms), 1, 1, 2200ms,
                    {"no cycle started within 2.10", "s of its reading line: nothing arrived"}, {}, 1, false,
                    longest_wait + period + reaction_slack});
    rows.push_back({"silence_in_the_middle_of_a_cycle", {{0ms, first_three}}, 0, 1, 2300ms,
                    {"lines 4-7 missing: logical_operator, bitwise_operator, assignment_operator, reading",
                     "line 4 (logical_operator) not within"}});
    // Ended by Ctrl-C (or the port going away) right after the first line of
    // a cycle: its next line is not due yet.
    rows.push_back({"no_reading_at_all",
                    joined({timed_cycle(0ms, failure), timed_cycle(period - exchange, failure), next_start()}), 4, 2,
                    2ms,
                    {"verdict: FAIL, no reading in 2 cycle(s): is the DHT11 powered and wired to GPIO 4?",
                     "2 read failure(s)"}});
    rows.push_back({"a_read_failure_with_strict_readings",
                    joined({timed_cycle(0ms), timed_cycle(period - exchange, failure)}), 3, 2, 300ms,
                    {"line 7: \"DHT11 read failed\" (no read failure allowed)", "1 read failure(s)"},
                    {"--strict-readings"}});
    rows.push_back({"the_port_going_away_mid_cycle",
                    joined({timed_cycle(0ms), {{period - exchange, first_three}}}), 2, 2, 0ms,
                    {"went away", "unplugged, or the program behind it ended?"}, {}, 1, true});
    // Read failures are counted, not failed; a healthy half cycle at Ctrl-C
    // (within the board's time to its next line) is no fault.
    rows.push_back({"a_healthy_console_with_a_read_failure_passes",
                    joined({timed_cycle(0ms), timed_cycle(period - exchange, failure),
                            {{period - exchange, first_three + "logical_op"}}}),
                    4, 2, 2ms, {"verdict: PASS, 2 cycle(s), 1 read failure(s)"}, {"--max-read-failures", "1"}, 0});
    return rows;
}

void PrintTo(const BrokenConsole &c, std::ostream *os) { *os << c.name; }

Outcome run_broken_console(const BrokenConsole &c, bool interrupted)
{
    Play p{.steps = c.steps, .args = {}, .fault_step = c.fault_step, .then_close = c.port_goes_away};
    if (!interrupted)
        p.args = {"--cycles", std::to_string(c.cycles)};
    p.args.insert(p.args.end(), c.extra_args.begin(), c.extra_args.end());
    if (interrupted && !c.port_goes_away)
        p.interrupt_after = c.interrupt_after;
    return play(p);
}

class BrokenConsoleTest : public testing::TestWithParam<BrokenConsole> {};

TEST_P(BrokenConsoleTest, EndsInTheRightVerdictInTimeInterruptedOrNot)
{
    const BrokenConsole &c = GetParam();
    // Both runs at once: each waits on its own terminal most of the time.
    auto counted = std::async(std::launch::async, run_broken_console, std::cref(c), false);
    auto interrupted = std::async(std::launch::async, run_broken_console, std::cref(c), true);
    const Outcome outcomes[] = {counted.get(), interrupted.get()};
    for (const bool was_interrupted : {false, true}) {
        const Outcome &o = outcomes[was_interrupted ? 1 : 0];
        const char *how = was_interrupted ? "interrupted" : "with --cycles";
        EXPECT_EQ(o.status, c.status) << how << ":\n" << o.out;
        EXPECT_NE(o.out.find(c.status == 0 ? "verdict: PASS" : "verdict: FAIL"), std::string::npos) << how << ":\n"
                                                                                                     << o.out;
        if (was_interrupted && !c.port_goes_away) {
            EXPECT_NE(o.out.find("(interrupted)"), std::string::npos) << o.out;
        }
        for (const std::string &word : c.words)
            EXPECT_NE(o.out.find(word), std::string::npos) << how << ": missing \"" << word << "\" in:\n" << o.out;
        if (c.status != 0) {
            ASSERT_TRUE(o.told_after.has_value()) << how << ":\n" << o.out;
            EXPECT_LE(*o.told_after, c.told_within.value_or(longest_wait + reaction_slack)) << how << ":\n" << o.out;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(VeskarCheck, BrokenConsoleTest, testing::ValuesIn(broken_consoles()),
                         [](const testing::TestParamInfo<BrokenConsole> &info) { return info.param.name; });

// Ctrl-C after one good cycle of the three asked for: the run is not whole.
TEST(VeskarCheck, InterruptedBeforeTheCyclesAskedForFails)
{
    Pty pty;
    ChildProcess check(VESKAR_CHECK, {pty.path(), "--cycles", "3"});
    ASSERT_TRUE(check.read_stdout_until("verdict\n", 5s)) << check.out() << check.err();
    pty.write_all(operators);
    std::this_thread::sleep_for(exchange);
    pty.write_all(reading);
    std::this_thread::sleep_for(period - exchange);
    pty.write_all(line_one);
    ASSERT_TRUE(check.read_stdout_until(" ok\n", 5s)) << check.out();
    check.send(SIGINT);
    EXPECT_EQ(exit_status(check.wait(5s)), 1) << check.out();
    EXPECT_NE(check.out().find("verdict: FAIL, only 1 of 3 cycle(s) judged"), std::string::npos) << check.out();
    EXPECT_NE(check.out().find("(interrupted)"), std::string::npos) << check.out();
}

// A whole, healthy cycle whose next never began is neither passed nor
// failed: the run cannot pass on it.
TEST(VeskarCheck, ALastCycleWithoutItsPeriodIsNotJudged)
{
    for (const bool with_cycles : {true, false}) {
        std::vector<std::string> args;
        if (with_cycles)
            args = {"--cycles", "1"};
        const Outcome o = play({.steps = timed_cycle(0ms), .args = args, .interrupt_after = 500ms});
        EXPECT_EQ(o.status, 1) << o.out;
        EXPECT_NE(o.out.find("period not checked: the run ended before the next cycle began"), std::string::npos)
            << o.out;
        EXPECT_NE(o.out.find("verdict: FAIL, no cycle judged"), std::string::npos) << o.out;
    }
}

// One port, one checker: the second is refused while the first runs, and
// the port is free again once it has ended.
TEST(VeskarCheck, ASecondCheckerOnThePortIsRefused)
{
    Pty pty;
    ChildProcess first(VESKAR_CHECK, {pty.path()});
    ASSERT_TRUE(first.read_stdout_until("verdict\n", 5s)) << first.out() << first.err();
    ChildProcess second(VESKAR_CHECK, {pty.path()});
    EXPECT_EQ(exit_status(second.wait(5s)), 2) << second.out() << second.err();
    EXPECT_EQ(second.err(), "veskar-check: " + pty.path() + " is in use (held exclusively by another program)\n");
    EXPECT_EQ(second.out(), "");
    first.send(SIGINT);
    EXPECT_EQ(exit_status(first.wait(5s)), 1) << first.out();
    ChildProcess third(VESKAR_CHECK, {pty.path()});
    EXPECT_TRUE(third.read_stdout_until("verdict\n", 5s)) << third.out() << third.err();
    third.send(SIGINT);
    EXPECT_EQ(exit_status(third.wait(5s)), 1) << third.out();
}

// Whether another program holds the lock of `path` (tried for up to `wait`).
bool locked_by_another(const std::string &path, std::chrono::milliseconds wait)
{
    const auto until = Clock::now() + wait;
    while (Clock::now() < until) {
        const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
        const bool held = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0)
            close(fd);
        if (held)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// picocom (a real terminal program) and the checker keep to one port each
// way round: both take the port's lock.
TEST(VeskarCheck, PicocomAndTheCheckerDoNotShareAPort)
{
    Pty pty;
    {
        ChildProcess picocom("/usr/bin/picocom", {"-q", "-b", "115200", "-x", "3000", pty.path()},
                             ChildProcess::Stdout::kept, ChildProcess::Stdin::piped);
        ASSERT_TRUE(locked_by_another(pty.path(), 5s)) << picocom.err();
        ChildProcess check(VESKAR_CHECK, {pty.path()});
        EXPECT_EQ(exit_status(check.wait(5s)), 2) << check.out() << check.err();
        EXPECT_EQ(check.err(), "veskar-check: " + pty.path() + " is in use (locked by another program)\n");
    }
    ChildProcess check(VESKAR_CHECK, {pty.path()});
    ASSERT_TRUE(check.read_stdout_until("verdict\n", 5s)) << check.out() << check.err();
    ChildProcess picocom("/usr/bin/picocom", {"-q", "-b", "115200", "-x", "500", pty.path()},
                         ChildProcess::Stdout::kept, ChildProcess::Stdin::piped);
    EXPECT_EQ(exit_status(picocom.wait(5s)), 1) << picocom.out() << picocom.err();
    EXPECT_NE((picocom.out() + picocom.err()).find("cannot lock " + pty.path()), std::string::npos)
        << picocom.out() << picocom.err();
    check.send(SIGINT);
    EXPECT_EQ(exit_status(check.wait(5s)), 1) << check.out();
}

// --log: every line with the time it arrived, in the order it came.
TEST(VeskarCheck, TheLogHoldsEveryLineWithItsTime)
{
    const std::string log = testing::TempDir() + "veskar-check-log-test.txt";
    std::remove(log.c_str());
    const Outcome o = play({.steps = joined({{{0ms, "_operator: 10\r\n"}}, timed_cycle(300ms), next_start()}),
                            .args = {"--cycles", "1", "--log", log}});
    EXPECT_EQ(o.status, 0) << o.out;
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 10u) << o.out;
    EXPECT_TRUE(lines[0].starts_with("# veskar-check: /dev/pts/")) << lines[0];
    const std::vector<std::string> texts = {"_operator: 10",        "arithmetic_operator: 50", "increment_operator: 5",
                                            "relational_operator: 0", "logical_operator: 0",     "bitwise_operator: 10",
                                            "assignment_operator: 10", "Humidity: 45.0%, Temperature: 23.4\xC2\xB0" "C",
                                            "arithmetic_operator: 50"};
    double last = -1;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string &line = lines[i + 1];
        const double at = std::stod(line);
        EXPECT_GE(at, last) << line;
        last = at;
        EXPECT_TRUE(line.ends_with(" " + texts[i])) << line;
    }
    // The reading 0.3 s after the stray line, and the next cycle a period after that.
    EXPECT_NEAR(std::stod(lines[8]) - std::stod(lines[1]), 0.322, 0.1) << lines[8];
    EXPECT_NEAR(std::stod(lines[9]) - std::stod(lines[8]), 2.015, 0.1) << lines[9];
    std::remove(log.c_str());
}

TEST(VeskarCheck, SilenceFailsAfterFiveSeconds)
{
    Pty pty;
    ChildProcess check(VESKAR_CHECK, {pty.path(), "--cycles", "1"});
    EXPECT_EQ(exit_status(check.wait(10s)), 1);
    EXPECT_NE(check.out().find("no data from " + pty.path() + " for 5 s: is the board running and the port right?"),
              std::string::npos)
        << check.out();
}

struct UsageCase {
    const char *name;
    std::vector<std::string> args;
    std::string words;
};

TEST(VeskarCheck, BadCommandLinesAndDevicesExitTwo)
{
    const UsageCase cases[] = {
        {"no device", {}, "no DEVICE given"},
        {"no such device", {"/nonexistent/tty"}, "cannot open /nonexistent/tty"},
        {"not a terminal", {"/dev/null"}, "/dev/null is not a serial port"},
        {"zero cycles", {"/dev/null", "--cycles", "0"}, "--cycles is \"0\""},
        {"cycles without a number", {"/dev/null", "--cycles"}, "--cycles needs a value"},
        {"unknown option", {"/dev/null", "--baud", "9600"}, "unknown option \"--baud\""},
        {"a read failure limit that is no number", {"/dev/null", "--max-read-failures", "many"},
         "--max-read-failures is \"many\": give a number of cycles (3) or a share from 0% to 100% (10%, 2.5%)"},
        {"a share over 100 %", {"/dev/null", "--max-read-failures", "100.1%"}, "--max-read-failures is \"100.1%\""},
        {"a share with two decimals", {"/dev/null", "--max-read-failures", "2.55%"}, "--max-read-failures is"},
        {"a log without a file name", {"/dev/null", "--log", ""}, "--log"},
        {"a log that cannot be written", {"/dev/null", "--log", "/nonexistent/dir/log"},
         "cannot write /nonexistent/dir/log"},
        {"repeated option", {"/dev/null", "--cycles", "2", "--cycles", "3"},
         "veskar-check: option --cycles given twice\n"},
        {"repeated flag", {"--strict-readings", "/dev/null", "--strict-readings"},
         "veskar-check: option --strict-readings given twice\n"},
        {"an unknown option quoted escaped and cut",
         {"/dev/null", "--\x1b" + std::string(100, 'x')}, "unknown option \"--\\x1B" + std::string(77, 'x') + "...\""},
    };
    for (const UsageCase &c : cases) {
        ChildProcess check(VESKAR_CHECK, c.args);
        EXPECT_EQ(exit_status(check.wait(5s)), 2) << c.name;
        EXPECT_NE(check.err().find(c.words), std::string::npos) << c.name << ": " << check.err();
        EXPECT_EQ(check.out(), "") << c.name;
    }
}

TEST(VeskarCheck, VersionAndHelp)
{
    ChildProcess version(VESKAR_CHECK, {"--version"});
    EXPECT_EQ(exit_status(version.wait(5s)), 0);
    EXPECT_EQ(version.out(), std::string("veskar-check ") + VESKAR_VERSION + "\n");
    ChildProcess help(VESKAR_CHECK, {"--help"});
    EXPECT_EQ(exit_status(help.wait(5s)), 0);
    EXPECT_TRUE(help.out().starts_with("usage: veskar-check [options] DEVICE\n")) << help.out();
    EXPECT_NE(help.out().find("--strict-readings"), std::string::npos) << help.out();
}

} // namespace
