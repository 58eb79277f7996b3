// Plays a scenario, and the checks any run can have (--expect-text,
// --fail-text, --timeout), against a board in virtual time. The run is a
// state machine the board's own run loop drives, so the same one serves the
// emulated chip and the host board:
//
//   ScenarioRun run(&scenario, checks, board_now);
//   run.advance(board_now, board);
//   until run.verdict():
//       let the board run until run.next_deadline(), feeding every console
//       byte to run.console_byte(); when that returns true, stop the board
//       early (or call advance at once where no time passes meanwhile);
//       run.advance(board_now, board);
//   if the board stops for a reason of its own: run.board_stopped(board_now).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "scenario.h"

namespace veskar::scenario {

// The sensor's answer to a start signal, in the run's virtual time.
struct SensorAnswer {
    std::uint64_t number = 0; // 1 for the first answer since power-on
    Picoseconds begin = 0;    // the start signal's rising end
    Picoseconds end = 0;      // the line let go after the last bit
};

// What a run needs from the board, at its current virtual time.
class Board {
public:
    virtual ~Board() = default;
    // The level on the GPIO's pad as the chip's input would read it.
    virtual bool pin_level(unsigned gpio) = 0;
    virtual void change_sensor(const sensor::SensorChange &change) = 0;
    // The sensor's latest answer (possibly still under way), if any.
    virtual std::optional<SensorAnswer> last_sensor_answer() = 0;
    // The 64-bit microsecond counter's value at `at` (not in the future).
    virtual std::uint64_t counter_us(Picoseconds at) = 0;
};

struct RunChecks {
    // The run passes once this is seen; with a scenario, it is one more
    // expectation: the run passes at the scenario's end if it was seen.
    std::optional<std::string> expect_text;
    std::optional<std::string> fail_text;   // the run fails as soon as this is seen
    std::optional<Picoseconds> timeout;     // virtual time the run may take
};

enum class Outcome {
    passed,
    expectation_failed, // fail-text seen, a wait timed out, a pin did not match
    timed_out,          // the --timeout came first
};

struct Verdict {
    Outcome outcome;
    std::string message; // one line for the user
};

constexpr Picoseconds no_deadline = UINT64_MAX;

class ScenarioRun {
public:
    // `scenario` (not owned, may be null for a run with checks alone) must
    // outlive the run. `start` is the board's time now.
    ScenarioRun(const Scenario *scenario, RunChecks checks, Picoseconds start);

    // Runs every step due at `now`: those that take no time, a delay that
    // has ended, a wait whose text has come or whose time is up.
    void advance(Picoseconds now, Board &board);

    // One console byte at time `at`. True when the run wants advance() now:
    // a text it waits for has come, or the verdict is in.
    bool console_byte(char byte, Picoseconds at)
    {
        if (verdict_)
            return true;
        // Nothing to look for in the console (the usual plain run): not kept.
        return reads_console_ && read_byte(byte, at);
    }

    // When advance() must run next if no console byte asks for it sooner.
    Picoseconds next_deadline() const;

    // The board ended the run itself (--cycles, --until, end of its life).
    void board_stopped(Picoseconds now);

    const std::optional<Verdict> &verdict() const { return verdict_; }

private:
    bool read_byte(char byte, Picoseconds at);
    bool step_done(Picoseconds now, Board &board);
    bool wrap_done(const ExpectWrap &wrap, Picoseconds now, Board &board);
    void decide(Outcome outcome, std::string message);
    std::string where(std::size_t step) const;
    void trim_console();

    const Scenario *scenario_;
    RunChecks checks_;
    // A scenario or a text check: the console is worth keeping.
    bool reads_console_;
    Picoseconds start_;
    std::optional<Verdict> verdict_;

    std::size_t step_ = 0;          // the step under way
    Picoseconds step_started_ = 0;  // when it began
    bool step_begun_ = false;

    // The console since the bytes no check can still need; `wait_from_`
    // indexes it: what the previous wait saw ends there.
    std::string console_;
    std::size_t wait_from_ = 0;
    bool expect_seen_ = false;
    // --expect-text seen in a line not yet ended: the verdict to give at the
    // line's end, and the latest time it is given.
    std::optional<std::string> pass_at_line_end_;
    Picoseconds line_end_by_ = 0;

    // An expect-wrap-in-exchange under way: the answers before it began
    // don't count.
    std::uint64_t wrap_after_answer_ = 0;
};

} // namespace veskar::scenario
