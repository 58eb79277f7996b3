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

class RunLoop final : public CoreRunner {
public:
    // `console` is the text the board decoded so far (each cycle's part goes
    // with its boundary); `observers` hears of cycles and progress.
    RunLoop(Chip &chip, const std::string &console, const MachineObservers &observers)
        : chip_(chip), console_(console), observers_(observers)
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
    bool attend_in_place() override;
    void register_written() override;

private:
    void skip_to(Picoseconds t, bool waiting);
    void cycle_boundary(Picoseconds at);
    void handle_wfe();
    void attend();
    bool targets_reached() const;
    Picoseconds next_console_byte();
    Picoseconds attention_time();

    Chip &chip_;
    const std::string &console_;
    const MachineObservers &observers_;
    std::function<bool()> should_stop_;

    std::atomic<bool> stop_requested_{false};
    std::uint64_t cycle_target_ = UINT64_MAX;
    Picoseconds deadline_ = never;
    Picoseconds next_progress_ = 0;
    std::size_t cycle_console_from_ = 0;
    Picoseconds interrupted_wake_ = never;
    // The UART's characters_after_idle() when the attention time last took its
    // next character end into account.
    std::uint64_t characters_attended_ = UINT64_MAX;

    std::uint64_t cycles_done_ = 0;
    std::vector<Picoseconds> pauses_;
    Picoseconds waiting_ = 0;
    Picoseconds skipped_ = 0;
};

} // namespace veskar::emu
