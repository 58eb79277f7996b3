// The run steered from another thread (the browser page's server): its
// commands wait in a bounded queue and are carried out on the run's thread,
// at the run's progress reports (where the pace is kept, and a paused run
// stands) and between its stretches (where a reset happens). Whoever shows
// the run hears what was carried out and when the machine was reset.
#pragma once

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "emulator/run/command_queue.h"
#include "emulator/run/machine.h"
#include "emulator/run/run_command.h"
#include "emulator/run/run_pace.h"
#include "sensor/dht11_model.h"

namespace veskar::emu {

struct RunCommandResult {
    std::string line;        // what happened, one line
    bool refused = false;    // a sensor line that was not taken
    sensor::Dht11Config sensor; // the sensor's state once carried out
};

class RunControl {
public:
    // `speed` as RunPace takes it; `leave` (may be empty) is asked while the
    // run stands paused: true ends the pause.
    RunControl(Machine &machine, sensor::Dht11Model &sensor, double speed, std::function<bool()> leave);
    RunControl(const RunControl &) = delete;
    RunControl &operator=(const RunControl &) = delete;

    // Any thread: the command's result, once the run's thread has carried
    // it out; nothing when too many commands wait already.
    std::optional<std::future<RunCommandResult>> post(RunCommand command);

    // The run's thread, at each progress report: commands carried out, the
    // pace kept (a paused run stands here).
    void keep_pace(Picoseconds now) { pace_.keep_pace(now); }
    // The run's thread, between two stretches: commands carried out, and a
    // reset asked for done. True when the machine was reset.
    bool between_stretches();

    // Told (on the run's thread) after each command is carried out, and
    // after the machine was reset.
    void on_carried_out(std::function<void(RunCommand::Kind)> listener) { carried_out_.push_back(std::move(listener)); }
    void on_reset(std::function<void()> listener) { reset_.push_back(std::move(listener)); }

    const RunPace &pace() const { return pace_; }

private:
    RunCommandResult carry_out(const RunCommand &command);

    Machine &machine_;
    sensor::Dht11Model &sensor_;
    CommandQueue commands_;
    RunPace pace_;
    bool reset_due_ = false;
    std::vector<std::function<void(RunCommand::Kind)>> carried_out_;
    std::vector<std::function<void()>> reset_;
};

} // namespace veskar::emu
