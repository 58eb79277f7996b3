// The checker's rules that need a run's whole course, told through its core
// and its report with explicit times: no wall clock, so a busy host cannot
// change a verdict.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "check_options.h"
#include "check_report.h"
#include "console_line.h"
#include "cycle_checker.h"

using namespace veskar::check;
using namespace std::chrono_literals;

namespace {

const std::string operators = "arithmetic_operator: 50\r\n"
                              "increment_operator: 5\r\n"
                              "relational_operator: 0\r\n"
                              "logical_operator: 0\r\n"
                              "bitwise_operator: 10\r\n"
                              "assignment_operator: 10\r\n";
const std::string reading = "Humidity: 45.0%, Temperature: 23.4\xC2\xB0" "C\r\n";
const std::string failure = "DHT11 read failed\r\n";
constexpr auto period = 2037ms;
constexpr auto exchange = 22ms;

// A console fed to the checker and its report; the report's text and status.
class CheckedRun {
public:
    explicit CheckedRun(std::optional<std::uint64_t> cycles, ReadFailureLimit limit = {})
        : out_(std::tmpfile()), report_(out_, cycles, limit)
    {
    }
    ~CheckedRun() { std::fclose(out_); }

    // A cycle whose operator lines end at `at`, its last line after the exchange.
    void cycle(Clock::duration at, const std::string &last = reading)
    {
        feed(operators, at);
        feed(last, at + exchange);
    }
    void feed(const std::string &bytes, Clock::duration at)
    {
        now_ = Clock::time_point{} + at;
        show(checker_.feed(bytes, now_));
    }
    // Time passes with nothing, up to `until`, the way the reader wakes.
    void silence(Clock::duration until)
    {
        while (now_ < Clock::time_point{} + until && !report_.all_cycles_seen()) {
            now_ += 2ms;
            show(checker_.advance(now_));
        }
    }
    // The run ends; the report's text and the exit status.
    std::pair<std::string, int> end(bool interrupted)
    {
        if (!report_.all_cycles_seen()) {
            for (const CycleReport &cut : checker_.cut_off())
                report_.row(cut);
        }
        const int status = report_.verdict(interrupted);
        std::fflush(out_);
        std::rewind(out_);
        std::string text;
        for (int c; (c = std::fgetc(out_)) != EOF;)
            text += static_cast<char>(c);
        return {text, status};
    }

private:
    void show(const std::vector<CycleReport> &rows)
    {
        for (const CycleReport &row : rows) {
            if (!report_.all_cycles_seen())
                report_.row(row);
        }
    }

    std::FILE *out_;
    LineClassifier classifier_;
    CycleChecker checker_{classifier_};
    CheckReport report_;
    Clock::time_point now_{};
};

// Output stops after two cycles: the second fails for want of a next one,
// and no cycle after it is counted as seen.
TEST(CheckerRules, CyclesAfterTheOutputStopsAreNotSeen)
{
    CheckedRun run(5);
    run.cycle(0ms);
    run.cycle(period);
    run.silence(period + 5s); // the reader's silence limit
    const auto [text, status] = run.end(false);
    EXPECT_EQ(status, 1) << text;
    EXPECT_NE(text.find("    1  2.037 s"), std::string::npos) << text;
    EXPECT_NE(text.find("FAIL: no cycle started within 2.10"), std::string::npos) << text;
    EXPECT_NE(text.find("verdict: FAIL, 1 of 2 cycle(s) wrong, only 2 of 5 cycle(s) judged"), std::string::npos)
        << text;
}

// Silence long after the output stopped: cycles due that never began are
// rows of their own, told as due, never as seen.
TEST(CheckerRules, CyclesDueThatNeverBeganAreToldApart)
{
    CheckedRun run(4);
    run.cycle(0ms);
    run.cycle(period);
    run.silence(5 * period + 500ms);
    const auto [text, status] = run.end(false);
    EXPECT_EQ(status, 1) << text;
    EXPECT_NE(text.find("never started: no cycle began"), std::string::npos) << text;
    EXPECT_NE(text.find("verdict: FAIL, 1 of 2 cycle(s) wrong, 2 cycle(s) due never began"), std::string::npos)
        << text;
}

// A cycle 300 ms late and the next on time: one row for both, a warning.
TEST(CheckerRules, ALateCycleMadeUpForByTheNextIsOneRowAndAWarning)
{
    CheckedRun run(3);
    run.cycle(0ms);
    run.cycle(period + 300ms);
    run.cycle(2 * period);
    run.feed(operators.substr(0, operators.find('\n') + 1), 3 * period);
    const auto [text, status] = run.end(false);
    EXPECT_EQ(status, 0) << text;
    EXPECT_NE(text.find("  1-2        -  Humidity"), std::string::npos) << text;
    EXPECT_NE(text.find("ok, but late cycle followed by an early one: host overloaded? (periods 2.337 s and "
                        "1.737 s)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("verdict: PASS, 3 cycle(s), 0 read failure(s), 1 warning(s)"), std::string::npos) << text;
}

// A late cycle not made up for (everything after it late too) fails.
TEST(CheckerRules, ALateCycleNotMadeUpForFails)
{
    CheckedRun run(2);
    run.cycle(0ms);
    run.cycle(period + 300ms);
    run.cycle(2 * period + 300ms);
    const auto [text, status] = run.end(false);
    EXPECT_EQ(status, 1) << text;
    EXPECT_NE(text.find("FAIL: period 2.337 s, not 1.968-2.140 s"), std::string::npos) << text;
}

struct LimitCase {
    const char *limit;
    int failures; // of 10 cycles
    int status;
};

TEST(CheckerRules, ReadFailuresAreCountedAgainstTheirLimit)
{
    const LimitCase cases[] = {
        {"10%", 1, 0}, {"10%", 2, 1}, {"0", 1, 1}, {"2", 2, 0}, {"2", 3, 1}, {"25%", 3, 0}, {"25%", 4, 1},
        {"0%", 1, 1},  {"100%", 9, 0},
    };
    for (const LimitCase &c : cases) {
        std::vector<std::string> words{"veskar-check", "/dev/null", "--max-read-failures", c.limit};
        std::vector<char *> argv;
        for (std::string &w : words)
            argv.push_back(w.data());
        std::string error;
        const auto options = parse_check_options(static_cast<int>(argv.size()), argv.data(), error);
        ASSERT_TRUE(options) << error;
        CheckedRun run(10, options->max_read_failures);
        for (int i = 0; i < 10; ++i)
            run.cycle(i * period, i < c.failures ? failure : reading);
        run.feed(operators.substr(0, operators.find('\n') + 1), 10 * period);
        const auto [text, status] = run.end(false);
        EXPECT_EQ(status, c.status) << c.limit << " with " << c.failures << ":\n" << text;
        if (c.status == 1) {
            EXPECT_NE(text.find(std::to_string(c.failures) + " read failure(s) in 10 cycle(s), more than the " +
                                options->max_read_failures.text() + " allowed (--max-read-failures)"),
                      std::string::npos)
                << text;
        }
    }
}

// Text in UTF-8 is text; only bytes that are not are a baud-rate hint.
TEST(CheckerRules, OtherDegreeSignsAreTextButNotThisFirmwaresLine)
{
    const LineClassifier classifier;
    for (const std::string &sign : std::vector<std::string>{"\xC2\xBA" "C", "\xE2\x84\x83", "\xC2\xB0" "F"}) {
        const ConsoleLine line = classifier.classify("Humidity: 45.0%, Temperature: 23.4" + sign + "\r\n");
        EXPECT_FALSE(line.garbled) << sign;
        EXPECT_NE(line.problem.find("is not this firmware's line"), std::string::npos) << line.problem;
    }
    for (const std::string &bytes : {std::string("\xC2"), std::string("\xE2\x84"), std::string("\xC0\xB0"),
                                    std::string("\xED\xA0\x80"), std::string("\xF5\x80\x80\x80"),
                                    std::string("\xC2\x85"), std::string("\x1B[0m")}) {
        const ConsoleLine line = classifier.classify("Humidity: 45.0%, Temperature: 23.4" + bytes + "C\r\n");
        EXPECT_TRUE(line.garbled) << shown(bytes);
    }
}

} // namespace
