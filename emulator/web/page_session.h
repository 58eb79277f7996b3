// The run's side of the browser page, on the run's thread: the console's
// bytes gathered and handed to the event hub at each progress report, the
// pace kept (pause, step, speed), the page's commands carried out (the
// sensor's through the same control_sensor as --control and gdb's
// `monitor sensor`), and the status, sensor and wire snapshots published a
// few times a second of wall time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "emulator/run/machine.h"
#include "emulator/run/run_pace.h"
#include "emulator/web/event_hub.h"
#include "emulator/web/page_command.h"
#include "emulator/web/page_server.h"
#include "emulator/web/wire_recorder.h"
#include "sensor/dht11_model.h"

namespace veskar::emu::web {

class PageSession {
public:
    // Snapshots go out at most this often (wall time), console bytes at
    // every progress report.
    static constexpr auto snapshot_interval = std::chrono::milliseconds(100);
    // The "times real time" figure spans at least this much wall time: a
    // paced run moves in sleep slices of up to 50 ms of virtual time, so a
    // single snapshot's window swings around the true rate.
    static constexpr auto rate_window = std::chrono::seconds(1);

    PageSession(Machine &machine, sensor::Dht11Model &sensor, EventHub &hub, RunPace &pace, WireRecorder &wire);

    void console_byte(std::uint8_t byte, Picoseconds at);
    // At every progress report of the run.
    void progress(Picoseconds now);
    // A command from the page, on the run's thread.
    CommandReply carry_out(const PageCommand &command);

    // The run is over: the last console bytes and figures go out. The
    // virtual time it ended at.
    Picoseconds finish();

    // Between two stretches of the run: a reset the page asked for.
    bool reset_due() const { return reset_due_; }
    void reset();

private:
    void flush_console(Picoseconds now);
    void publish_snapshots(Picoseconds now, bool now_regardless);
    std::string status_json(Picoseconds now);

    Machine &machine_;
    sensor::Dht11Model &sensor_;
    EventHub &hub_;
    RunPace &pace_;
    WireRecorder &wire_;
    std::string console_;
    std::vector<std::pair<std::size_t, Picoseconds>> line_ends_;
    std::uint64_t console_total_ = 0;
    std::uint64_t console_at_last_status_ = 0;
    std::string sensor_shown_;
    bool reset_due_ = false;
    std::chrono::steady_clock::time_point last_snapshot_{};
    // Where the current rate window began.
    std::chrono::steady_clock::time_point rate_since_wall_{};
    Picoseconds rate_since_virtual_ = 0;
    double times_real_time_ = 0;
};

} // namespace veskar::emu::web
