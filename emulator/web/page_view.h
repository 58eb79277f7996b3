// The run's side of the browser page, on the run's thread: a console sink
// and progress listener of the run, it gathers the console's bytes and hands
// them to the event hub at each progress report, and publishes the status,
// sensor and wire snapshots a few times a second of wall time, and at once
// when the run's control has carried out a command or reset the machine.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "emulator/run/machine.h"
#include "emulator/run/console_feed.h"
#include "emulator/run/run_control.h"
#include "emulator/web/event_hub.h"
#include "emulator/web/wire_recorder.h"
#include "sensor/dht11_model.h"

namespace veskar::emu::web {

class PageView {
public:
    // Snapshots go out at most this often (wall time), console bytes at
    // every progress report.
    static constexpr auto snapshot_interval = std::chrono::milliseconds(100);
    // The "times real time" figure spans at least this much wall time: a
    // paced run moves in sleep slices of up to 50 ms of virtual time, so a
    // single snapshot's window swings around the true rate.
    static constexpr auto rate_window = std::chrono::seconds(1);

    PageView(Machine &machine, sensor::Dht11Model &sensor, EventHub &hub, WireRecorder &wire);

    // Registers itself with the run: a sink of `console`, a progress
    // listener before the pace is kept, and a listener of `control`.
    void join(ConsoleFeed &console, RunControl &control);

    // The run is over: the last console bytes and figures go out. The
    // virtual time it ended at.
    Picoseconds finish();

private:
    void console_byte(std::uint8_t byte, Picoseconds at);
    void progress(Picoseconds now);
    void carried_out(RunCommand::Kind kind);
    void reset();
    void flush_console(Picoseconds now);
    void publish_snapshots(Picoseconds now, bool now_regardless);
    std::string status_json(Picoseconds now);

    Machine &machine_;
    sensor::Dht11Model &sensor_;
    EventHub &hub_;
    const RunPace *pace_ = nullptr;
    WireRecorder &wire_;
    std::string console_;
    std::vector<std::pair<std::size_t, Picoseconds>> line_ends_;
    std::uint64_t console_total_ = 0;
    std::uint64_t console_at_last_status_ = 0;
    std::string sensor_shown_;
    std::chrono::steady_clock::time_point last_snapshot_{};
    // Where the current rate window began.
    std::chrono::steady_clock::time_point rate_since_wall_{};
    Picoseconds rate_since_virtual_ = 0;
    double times_real_time_ = 0;
};

} // namespace veskar::emu::web
