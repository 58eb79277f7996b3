// The console's way from the machine to whoever shows it (stdout, the
// pseudo-terminal, the page), past the referee that watches it for texts;
// and the run's progress to whoever keeps its pace. Each registers itself
// here as a console sink or a progress listener, told in the order they
// registered.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "emulator/run/machine.h"
#include "tool_common/run_referee.h"
#include "tool_common/wall_clock_pacer.h"

namespace veskar::emu {

class ConsoleFeed {
public:
    using Sink = std::function<void(std::uint8_t, Picoseconds)>;
    using ProgressListener = std::function<void(Picoseconds)>;

    // `paced`: the run keeps to the wall clock unless a pace setter (the
    // run's control, which the page steers) takes its place;
    // `program` names the run in what the pacer says.
    ConsoleFeed(Machine &machine, tool::RunReferee &referee, bool paced, std::string program);
    ConsoleFeed(const ConsoleFeed &) = delete;
    ConsoleFeed &operator=(const ConsoleFeed &) = delete;

    // Shown every console byte the referee lets through.
    void add_sink(Sink sink) { sinks_.push_back(std::move(sink)); }
    // Told the virtual time the run has reached, often enough to keep a pace.
    void add_progress_listener(ProgressListener listener)
    {
        listeners_.push_back(std::move(listener));
        hear_progress();
    }
    // Keeps the pace (and may pause) in place of the wall clock, told after
    // the progress listeners.
    void set_pace_setter(ProgressListener setter)
    {
        pace_setter_ = std::move(setter);
        hear_progress();
    }

    // Gives the referee the console bytes held back and runs what is due.
    void poll_referee();
    // A paced run takes up its pace from where it resumes, without a burst
    // to catch up the time spent halted.
    void restart_pacing() { pacer_.restart(machine_.now()); }
    // The run is over: a lag behind real time still under way is told.
    void finish_pacing() { pacer_.finish(); }
    // The machine was reset: bytes held for the referee belong to the old run.
    void forget_held()
    {
        held_.clear();
        poll_due_ = false;
    }

private:
    void take(std::uint8_t byte, Picoseconds at);
    void show(std::uint8_t byte, Picoseconds at);
    void progress(Picoseconds t);
    void hear_progress();

    Machine &machine_;
    tool::RunReferee &referee_;
    bool paced_;
    tool::WallClockPacer pacer_;
    std::vector<Sink> sinks_;
    std::vector<ProgressListener> listeners_;
    ProgressListener pace_setter_;
    std::vector<std::pair<std::uint8_t, Picoseconds>> held_;
    bool poll_due_ = false;
    bool hearing_progress_ = false;
};

} // namespace veskar::emu
