#include "scenario_run.h"

#include <algorithm>
#include <cstdio>
#include <variant>

#include "printable_text.h"

namespace veskar::scenario {

namespace {

// Console kept before old bytes are dropped; any text a check looks for is
// far shorter.
constexpr std::size_t console_keep = 64 * 1024;
constexpr std::uint64_t counter_low_word = std::uint64_t{1} << 32;
// The longest the rest of a console line may take after an expected text
// in it (a line's bytes take under 6 ms at 115200 baud, its formatting on
// the chip tens of ms); past it the run ends without the line's end.
constexpr Picoseconds line_finish_max = milliseconds(250);

bool ends_with(const std::string &text, const std::string &suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A moment of the run, to the microsecond.
std::string seconds(Picoseconds t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6f s", static_cast<double>(t) / static_cast<double>(ps_per_s));
    return text;
}

std::string quoted(const std::string &text) { return "\"" + sensor::printable(text) + "\""; }

} // namespace

ScenarioRun::ScenarioRun(const Scenario *scenario, RunChecks checks, Picoseconds start)
    : scenario_(scenario), checks_(std::move(checks)),
      reads_console_(scenario_ || checks_.expect_text || checks_.fail_text), start_(start), step_started_(start)
{
}

std::string ScenarioRun::where(std::size_t step) const
{
    return to_string(scenario_->steps[step].place) + ": ";
}

void ScenarioRun::decide(Outcome outcome, std::string message)
{
    if (!verdict_)
        verdict_ = Verdict{outcome, std::move(message)};
}

bool ScenarioRun::read_byte(char byte, Picoseconds at)
{
    // The expected text has passed the run: the rest of its line is
    // printed, and nothing in it is judged.
    if (pass_at_line_end_) {
        if (byte != '\n')
            return false;
        decide(Outcome::passed, *pass_at_line_end_);
        return true;
    }
    console_.push_back(byte);
    if (checks_.fail_text && ends_with(console_, *checks_.fail_text)) {
        decide(Outcome::expectation_failed,
               "the console showed the fail text " + quoted(*checks_.fail_text) + " at " + seconds(at));
        return true;
    }
    if (checks_.expect_text && !expect_seen_ && ends_with(console_, *checks_.expect_text)) {
        expect_seen_ = true;
        if (scenario_)
            return false; // the scenario goes on; its end judges the run
        std::string message =
            "the console showed the expected text " + quoted(*checks_.expect_text) + " at " + seconds(at);
        // A user reads lines: the run ends once the line the text is in
        // has been printed (the firmware prints whole lines).
        if (byte == '\n')
            decide(Outcome::passed, std::move(message));
        else {
            pass_at_line_end_ = std::move(message);
            line_end_by_ = at + line_finish_max;
        }
        return true;
    }
    bool wanted = false;
    if (scenario_ && step_ < scenario_->steps.size()) {
        const Action &action = scenario_->steps[step_].action;
        if (const auto *wait = std::get_if<WaitSerial>(&action))
            wanted = ends_with(console_, wait->text) && console_.size() - wait->text.size() >= wait_from_;
        // The firmware prints once it has read the sensor: the first byte
        // after an answer is where an expect-wrap-in-exchange looks at it.
        // (No deadline of its own: a board need not stop mid-exchange.)
        wanted = wanted || std::holds_alternative<ExpectWrap>(action);
    }
    if (console_.size() > 2 * console_keep)
        trim_console();
    return wanted;
}

void ScenarioRun::trim_console()
{
    std::size_t longest = 0;
    for (const auto &text : {checks_.expect_text, checks_.fail_text})
        longest = std::max(longest, text ? text->size() : 0);
    if (scenario_) {
        for (const Step &step : scenario_->steps)
            if (const auto *wait = std::get_if<WaitSerial>(&step.action))
                longest = std::max(longest, wait->text.size());
    }
    // A text not yet seen may have begun in the last `longest` bytes, and
    // what comes after the previous wait must stay searchable.
    const std::size_t drop = std::min(wait_from_, console_.size() - std::min(console_.size(), longest + console_keep));
    console_.erase(0, drop);
    wait_from_ -= drop;
}

void ScenarioRun::advance(Picoseconds now, Board &board)
{
    if (verdict_)
        return;
    if (pass_at_line_end_) {
        // Passed already; a line that never ends does not hold the run.
        if (now >= line_end_by_ || (checks_.timeout && now >= start_ + *checks_.timeout))
            decide(Outcome::passed, *pass_at_line_end_);
        return;
    }
    if (checks_.timeout && now >= start_ + *checks_.timeout) {
        decide(Outcome::timed_out, "the timeout of " + format_duration(*checks_.timeout) + " came first");
        return;
    }
    if (!scenario_)
        return;
    while (!verdict_ && step_ < scenario_->steps.size()) {
        if (!step_begun_) {
            step_begun_ = true;
            step_started_ = now;
            if (std::holds_alternative<ExpectWrap>(scenario_->steps[step_].action)) {
                const auto answer = board.last_sensor_answer();
                wrap_after_answer_ = answer ? answer->number : 0;
            }
        }
        if (!step_done(now, board))
            return;
        ++step_;
        step_begun_ = false;
    }
    if (verdict_)
        return;
    if (checks_.expect_text && !expect_seen_)
        decide(Outcome::expectation_failed,
               "the scenario ended without the console showing " + quoted(*checks_.expect_text));
    else
        decide(Outcome::passed, "scenario " + quoted(scenario_->name) + " ran to its end at " + seconds(now));
}

// Whether the current step is over at `now` (true for one that takes no
// time); a failed step settles the verdict.
bool ScenarioRun::step_done(Picoseconds now, Board &board)
{
    const Step &step = scenario_->steps[step_];
    if (const auto *delay = std::get_if<Delay>(&step.action))
        return now - step_started_ >= delay->length;

    if (const auto *wait = std::get_if<WaitSerial>(&step.action)) {
        const auto found = console_.find(wait->text, wait_from_);
        if (found != std::string::npos) {
            wait_from_ = found + wait->text.size();
            return true;
        }
        if (now - step_started_ >= wait->timeout) {
            decide(Outcome::expectation_failed, where(step_) + "wait-serial " + quoted(wait->text) + " timed out after " +
                                                    format_duration(wait->timeout));
        }
        return false;
    }

    if (const auto *set = std::get_if<SetSensor>(&step.action)) {
        board.change_sensor(set->change);
        return true;
    }

    if (const auto *wrap = std::get_if<ExpectWrap>(&step.action))
        return wrap_done(*wrap, now, board);

    const auto &expect = std::get<ExpectPin>(step.action);
    const bool level = board.pin_level(expect.gpio);
    if (level != expect.level) {
        decide(Outcome::expectation_failed, where(step_) + "expect-pin: GPIO " + std::to_string(expect.gpio) + " is " +
                                                (level ? "1" : "0") + ", expected " + (expect.level ? "1" : "0") +
                                                " at " + seconds(now));
    }
    return true;
}

namespace {

std::string counter_hex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llx", static_cast<unsigned long long>(value % counter_low_word));
    return text;
}

} // namespace

bool ScenarioRun::wrap_done(const ExpectWrap &wrap, Picoseconds now, Board &board)
{
    const auto answer = board.last_sensor_answer();
    if (answer && answer->number > wrap_after_answer_ && answer->end <= now) {
        const std::uint64_t first = board.counter_us(answer->begin), last = board.counter_us(answer->end);
        if (first / counter_low_word == last / counter_low_word)
            decide(Outcome::expectation_failed,
                   where(step_) + "expect-wrap-in-exchange: the counter's low 32 bits ran from " + counter_hex(first) +
                       " to " + counter_hex(last) + " without wrapping during the exchange from " +
                       seconds(answer->begin) + " to " + seconds(answer->end));
        return true;
    }
    if (now - step_started_ >= wrap.timeout) {
        decide(Outcome::expectation_failed, where(step_) + "expect-wrap-in-exchange: no exchange with the sensor within " +
                                                format_duration(wrap.timeout));
        return false;
    }
    return false;
}

Picoseconds ScenarioRun::next_deadline() const
{
    if (verdict_)
        return no_deadline;
    Picoseconds deadline = checks_.timeout ? start_ + *checks_.timeout : no_deadline;
    if (pass_at_line_end_)
        deadline = std::min(deadline, line_end_by_);
    if (scenario_ && step_ < scenario_->steps.size() && step_begun_) {
        const Action &action = scenario_->steps[step_].action;
        if (const auto *delay = std::get_if<Delay>(&action))
            deadline = std::min(deadline, step_started_ + delay->length);
        else if (const auto *wait = std::get_if<WaitSerial>(&action))
            deadline = std::min(deadline, step_started_ + wait->timeout);
        else if (const auto *wrap = std::get_if<ExpectWrap>(&action))
            deadline = std::min(deadline, step_started_ + wrap->timeout);
    }
    return deadline;
}

void ScenarioRun::board_stopped(Picoseconds now)
{
    if (verdict_)
        return;
    if (pass_at_line_end_) {
        decide(Outcome::passed, *pass_at_line_end_);
        return;
    }
    if (scenario_ && step_ < scenario_->steps.size())
        decide(Outcome::expectation_failed,
               where(step_) + "the run ended at " + seconds(now) + " before this step was done");
    else if (checks_.expect_text && !expect_seen_)
        decide(Outcome::expectation_failed, "the run ended at " + seconds(now) + " without the console showing " +
                                                quoted(*checks_.expect_text));
    else
        decide(Outcome::passed, "the run ended at " + seconds(now));
}

} // namespace veskar::scenario
