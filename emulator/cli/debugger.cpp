/*
 * Waits on the listener for one gdb connection, serves a gdb session over the machine through a
 * target bound to the run, and turns the way the session ended into either the run's exit status
 * or nothing, so the run goes on. The sensor reaches gdb through the machine's monitor commands,
 * pacing restarts before each resume, and a host interrupt both ends the wait and stops the
 * session. A shared flag tells the listener's refusal callback whether a session is live. After
 * serving, the machine's debugging state is cleared before the ending is judged.
 */
#include "emulator/cli/debugger.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>

#include "emulator/cli/monitor_commands.h"
#include "emulator/gdb/session.h"
#include "emulator/run/limited_target.h"
#include "sensor_command.h"

namespace veskar::emu::cli {

namespace {

// The sensor part of the debugger's monitor commands, answered as --control
// answers: no words shows the sensor, a command changes it.
std::string sensor_monitor(sensor::Dht11Model &sensor, std::string_view command)
{
    // Only the reply line is handed back to gdb; nothing else that control_sensor returns is used
    // here.
    return sensor::control_sensor(command, sensor).line;
}

} // namespace

std::optional<int> serve_debugger(gdb::TcpListener &port, Machine &machine, sensor::Dht11Model &sensor,
                                  const tool::InterruptWatch &interrupts, RunStretches &run, const EmuOptions &emu_options,
                                  std::function<void()> restart_pacing)
{
    std::fprintf(stderr, "%s: waiting for gdb on %s\n", program.data(), port.where().c_str());
    // Told from the listener's thread, which outlives this function.
    auto attached = std::make_shared<std::atomic<bool>>(false);
    // The first callback ends the wait on a host interrupt; the second speaks for each gdb turned
    // away, reading the flag that is set only around serve().
    auto connection = port.accept_one([&] { return interrupts.interrupted(); }, [attached] {
        if (attached->load())
            std::fprintf(stderr, "%s: turned away another gdb: one is attached already\n", program.data());
        else
            std::fprintf(stderr, "%s: turned away a gdb: this run's debugger has been and gone (one a run)\n",
                         program.data());
    });
    // The wait ended with no debugger, so the core never ran; the run is stopped and its status
    // returned.
    if (!connection) {
        run.stop();
        return run.status();
    }
    std::fprintf(stderr, "%s: gdb attached\n", program.data());

    gdb::SessionOptions session_options;
    session_options.monitor = machine_monitor(
        machine, [&sensor](std::string_view command) { return sensor_monitor(sensor, command); });
    session_options.before_resume = std::move(restart_pacing);
    session_options.host_stop_requested = [&] { return interrupts.interrupted(); };
    // Seconds to milliseconds, rounded: 600 gives 600000 ms, and 0.0004 rounds to 0 ms.
    session_options.silence_limit =
        std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(emu_options.gdb_silence_seconds * 1000)));
    // The same limit bounds how long a send to gdb may stall.
    connection->limit_send_stall(session_options.silence_limit);
    LimitedTarget target(machine, run);
    gdb::Session session(target, *connection, std::move(session_options));
    using End = gdb::Session::End;
    attached->store(true);
    const End end = session.serve();
    attached->store(false);
    // Whatever the debugger left behind (points, a step under way) goes.
    machine.end_debugging();
    // A run that reached its end while gdb held it keeps the run's own status, however gdb left.
    if (run.over()) {
        std::fprintf(stderr, "%s: the run ended with the debugger attached\n", program.data());
        return run.status();
    }
    // Set only for the three endings that may let the run go on; every other case returns inside
    // the switch.
    const char *how = nullptr;
    switch (end) {
    case End::detached: how = "gdb detached"; break;
    case End::disconnected: how = "gdb went away without detaching; its breakpoints and watchpoints are removed"; break;
    case End::silent: how = "gdb sent nothing while the core waited for it; taken as gone, its breakpoints and watchpoints removed"; break;
    case End::killed:
        // An ending like Ctrl-C: the expectations still pending fail it.
        std::fprintf(stderr, "%s: killed by gdb\n", program.data());
        run.stop();
        return run.status();
    case End::exited:
        std::fprintf(stderr, "%s: the guest cannot run any further\n", program.data());
        // Returns a fault status directly, without stopping the run through run.stop().
        return tool::exit_faulted;
    case End::host_stopped:
        run.stop();
        return run.status();
    }
    if (emu_options.gdb_exit_on_detach) {
        std::fprintf(stderr, "%s: %s; the run ends (--gdb-exit-on-detach)\n", program.data(), how);
        run.stop();
        return run.status();
    }
    std::fprintf(stderr, "%s: %s; the run goes on\n", program.data(), how);
    // Nothing: the caller carries on with the rest of the run without a debugger.
    return std::nullopt;
}

} // namespace veskar::emu::cli
