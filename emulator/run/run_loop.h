// How the machine runs: virtual time against its targets (report cycles, a
// deadline, a stop request), sleeping through WFE and skipped polls, regular
// progress reports for pacing, and the statistics of the run.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "emulator/chip/chip.h"
#include "emulator/run/machine.h"
#include "emulator/run/machine_observers.h"

namespace veskar::emu {

// What watches the chip's outputs, as the run loop sees it: the console it
// has decoded (the watchers hear of the lines by the chip's own events).
class RunOutputs {
public:
    virtual ~RunOutputs() = default;
    virtual const std::string &console() const = 0;
};

class RunLoop final : public CoreHost {
public:
    // `observers` hears of cycles and progress.
    RunLoop(Chip &chip, RunOutputs &outputs, const MachineObservers &observers)
        : chip_(chip), outputs_(outputs), observers_(observers)
    {
    }

    RunResult run(std::uint64_t cycles, Picoseconds until);
    // Asked at least every millisecond of virtual time and of WFE sleep;
    // true stops the run (StopReason::stop_requested). None: never asked.
    void poll_stop(std::function<bool()> should_stop) { should_stop_ = std::move(should_stop); }
    // Safe from any thread.
    void request_stop() { stop_requested_ = true; }

    std::uint64_t cycles_done() const { return cycles_done_; }
    const std::vector<Picoseconds> &pauses() const { return pauses_; }
    Picoseconds waiting() const { return waiting_; }
    Picoseconds skipped() const { return skipped_; }

    bool skip_poll(Picoseconds next_change) override;

private:
    void skip_to(Picoseconds t, bool waiting);
    void cycle_boundary(Picoseconds at);
    void handle_wfe();
    void service();
    bool targets_reached() const;
    Picoseconds next_console_byte();

    Chip &chip_;
    RunOutputs &outputs_;
    const MachineObservers &observers_;
    std::function<bool()> should_stop_;

    std::atomic<bool> stop_requested_{false};
    std::uint64_t cycle_target_ = UINT64_MAX;
    Picoseconds deadline_ = never;
    Picoseconds next_service_ = 0;
    std::size_t cycle_console_from_ = 0;
    Picoseconds interrupted_wake_ = never;

    std::uint64_t cycles_done_ = 0;
    std::vector<Picoseconds> pauses_;
    Picoseconds waiting_ = 0;
    Picoseconds skipped_ = 0;
};

} // namespace veskar::emu
