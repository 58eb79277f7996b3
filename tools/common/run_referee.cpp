/*
 * Loads an optional scenario and referees one board run against it and the command-line checks.
 * RunReferee takes absolute board times and hands its run object times counted from origin_, which
 * start() sets. Before start() there is no run, so console bytes are only logged and polls only
 * apply control commands. A byte the run cares about sets want_poll_, which keeps next_deadline()
 * at 0 until poll() clears it. finish() flushes the serial log and turns the run's verdict into an
 * exit status, printing it only when something was being judged.
 */
#include "tool_common/run_referee.h"

#include <unistd.h>

#include <cstdio>

#include "scenario_parser.h"

namespace veskar::tool {

std::optional<scenario::Scenario> load_scenario_or_exit(std::string_view program, RunOptions &options)
{
    // No path means no scenario, and the options are left untouched.
    if (options.scenario_path.empty())
        return std::nullopt;
    std::optional<scenario::Scenario> loaded;
    try {
        loaded = scenario::load_scenario(options.scenario_path);
    } catch (const scenario::ScenarioError &e) {
        // A scenario that cannot be loaded ends the program as a usage error.
        exit_usage_error(program, e.what());
    }
    // File settings fill in the sensor settle and the timer start only where the command line gave
    // none, so flags win over the file.
    const scenario::BoardSettings &board = loaded->board;
    if (board.sensor_settle && !options.sensor_settle_given)
        options.sensor.settle = *board.sensor_settle;
    if (board.timer_start_us && !options.timer_start_given)
        options.timer_start_us = *board.timer_start_us;
    return loaded;
}

std::optional<scenario::SensorAnswer> sensor_answer(const sensor::Dht11Model &sensor)
{
    const auto &answer = sensor.last_answer();
    if (!answer)
        return std::nullopt;
    return scenario::SensorAnswer{answer->number, answer->begin, answer->end};
}

std::optional<scenario::SensorAnswer> RunReferee::RunBoard::last_sensor_answer()
{
    auto answer = board_.last_sensor_answer();
    // An answer from before the run began is none of its business.
    if (!answer || answer->begin < origin_)
        return std::nullopt;
    // With origin_ at 5,000 and an answer from 7,000 to 9,000, the run sees 2,000 to 4,000.
    answer->begin -= origin_;
    answer->end -= origin_;
    return answer;
}

// judged_ is set by a scenario or by any expect, fail or timeout check, and it alone decides
// whether finish() prints a verdict line.
RunReferee::RunReferee(std::string_view program, const RunOptions &options, const scenario::Scenario *scenario,
                       scenario::Board &board, sensor::Dht11Model &sensor)
    : program_(program),
      judged_(scenario || options.checks.expect_text || options.checks.fail_text || options.checks.timeout),
      board_(board, origin_), sensor_(sensor), scenario_(scenario), checks_(options.checks)
{
    if (!options.serial_log_path.empty()) {
        // Truncated and binary, so the log holds exactly the bytes of this run.
        serial_log_.open(options.serial_log_path, std::ios::binary | std::ios::trunc);
        if (!serial_log_)
            exit_usage_error(program, "cannot write the serial log " + options.serial_log_path);
        logging_serial_ = true;
    }
    // Control lines are read from standard input and applied on every poll.
    if (options.control)
        control_ = std::make_unique<ControlReader>(STDIN_FILENO);
}

void RunReferee::start(scenario::Picoseconds now)
{
    origin_ = now;
    // emplace replaces any earlier run, so a second start() judges afresh from the new origin.
    run_.emplace(scenario_, checks_, 0);
    // Polls at once so pending commands are applied and the run reaches its time 0 before the
    // caller asks for a deadline.
    poll(now);
}

bool RunReferee::console_byte(char byte, scenario::Picoseconds at)
{
    if (logging_serial_)
        serial_log_.put(byte);
    // want_poll_ stays set from an earlier byte until poll() clears it, so the return value also
    // reports that earlier request.
    if (run_ && run_->console_byte(byte, at - origin_))
        want_poll_ = true;
    return want_poll_;
}

void RunReferee::apply_commands()
{
    if (control_)
        apply_control_lines(*control_, sensor_, program_);
}

void RunReferee::poll(scenario::Picoseconds now)
{
    apply_commands();
    // Cleared before advancing, so a byte that arrives later asks for a fresh poll.
    want_poll_ = false;
    if (run_)
        run_->advance(now - origin_, board_);
}

scenario::Picoseconds RunReferee::next_deadline() const
{
    // 0 tells the caller to poll right away.
    if (want_poll_)
        return 0;
    const scenario::Picoseconds deadline = run_ ? run_->next_deadline() : scenario::no_deadline;
    // no_deadline passes through unshifted; any other deadline is turned back into absolute board
    // time.
    return deadline == scenario::no_deadline ? deadline : deadline + origin_;
}

void RunReferee::board_stopped(scenario::Picoseconds now)
{
    if (run_)
        run_->board_stopped(now - origin_);
}

int RunReferee::finish()
{
    if (serial_log_.is_open())
        serial_log_.flush();
    // With no run, or a run that reached no verdict, the exit is a pass.
    if (!run_ || !run_->verdict())
        return exit_passed;
    const auto &verdict = run_->verdict();
    if (!verdict)
        return exit_passed;
    if (judged_)
        std::fprintf(stderr, "%s: %s\n", program_.c_str(), verdict_line().c_str());
    return exit_status(verdict->outcome);
}

std::string RunReferee::verdict_line() const
{
    if (!judged_ || !run_ || !run_->verdict())
        return {};
    const auto &verdict = *run_->verdict();
    const int status = exit_status(verdict.outcome);
    // Any status other than passed or timed out is reported as FAILED.
    const char *word = status == exit_passed ? "passed" : status == exit_timed_out ? "timed out" : "FAILED";
    return std::string(word) + ": " + verdict.message;
}

} // namespace veskar::tool
