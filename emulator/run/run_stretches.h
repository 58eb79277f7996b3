// The run between the moments the referee cares about, with or without a
// debugger: each stretch ends at a limit (--cycles, --until, the referee's
// next deadline), a console byte that completes a text, an interrupt or a
// fault. Wall time counts only while the core runs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "emulator/run/machine.h"
#include "tool_common/interrupt_watch.h"
#include "tool_common/run_referee.h"

namespace veskar::emu {

class RunStretches {
public:
    // `poll_referee` gives the referee the console bytes held back and runs
    // what is due.
    RunStretches(Machine &machine, tool::RunReferee &referee, std::function<void()> poll_referee,
                 const tool::InterruptWatch &interrupts, std::optional<std::uint64_t> cycles, Picoseconds until)
        : machine_(machine), referee_(referee), poll_referee_(std::move(poll_referee)), interrupts_(interrupts),
          cycles_(cycles.value_or(UINT64_MAX)), until_(until)
    {
    }

    std::uint64_t cycles() const { return cycles_; }
    Picoseconds deadline() const { return std::min(until_, referee_.next_deadline()); }

    // After a stretch that ended as `result`: true when the run is over.
    bool over_after(const RunResult &result);
    // The run is cut short (an interrupt, the debugger's leaving).
    void stop();
    // Without a debugger: stretch after stretch until the run is over.
    void run_to_end();
    void add_wall(std::chrono::steady_clock::duration d) { wall_ += d; }
    // Runs between two stretches (the page's reset).
    void between_stretches(std::function<void()> hook) { between_ = std::move(hook); }

    bool over() const { return over_; }
    const RunResult &result() const { return result_; }
    double wall_seconds() const { return std::chrono::duration<double>(wall_).count(); }
    // The exit status, once over (says the verdict, once).
    int status();

private:
    Machine &machine_;
    tool::RunReferee &referee_;
    std::function<void()> poll_referee_;
    std::function<void()> between_;
    const tool::InterruptWatch &interrupts_;
    std::uint64_t cycles_;
    Picoseconds until_;
    bool over_ = false;
    RunResult result_{StopReason::stop_requested, std::nullopt};
    std::optional<int> status_;
    std::chrono::steady_clock::duration wall_{};
};

} // namespace veskar::emu
