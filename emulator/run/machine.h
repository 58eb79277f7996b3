// The emulated Pico 2: a Cortex-M33 core (Unicorn) running a flash image,
// with the peripherals the firmware uses modelled from their registers, the
// DHT11 line on GPIO 4 and the console on GPIO 0. A library, so the CLI,
// the tests and soak tools can drive it in-process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "emulator/debug/debug_target.h"
#include "emulator/image/image.h"
#include "emulator/board/line_observer.h"
#include "sensor/line_device.h"
#include "emulator/time/chip_config.h"
#include "emulator/time/guest_fault.h"
#include "base/report_cycle.h"
#include "base/virtual_time.h"

namespace veskar::emu {

// The chip as the machine builds it (time/chip_config.h).
using MachineConfig = ChipConfig;

// halted: a debugger's breakpoint, watchpoint or step stopped the core.
enum class StopReason { cycles_reached, time_reached, fault, stop_requested, halted };

struct RunResult {
    StopReason reason;
    std::optional<GuestFault> fault;
};

// A report cycle ends where the firmware starts its report pause
// (base/report_cycle.h: the one definition every board uses).
struct CycleBoundary {
    std::uint64_t index = 0;  // 1 for the first cycle
    Picoseconds time = 0;     // when the pause began
    std::string console;      // the bytes this cycle printed
};

struct MachineStats {
    std::optional<Picoseconds> first_console_byte; // end of its stop bit
    std::vector<Picoseconds> cycle_starts_of_pause;
    Picoseconds now = 0;
    Picoseconds waiting = 0; // in WFE
    Picoseconds skipped_polling = 0;
    std::uint64_t instructions = 0;
    std::uint64_t polls_summarised = 0; // GPIO polling iterations run in one step
    Picoseconds rom_time = 0;           // power-on to the image's first instruction
    std::uint64_t unmodelled_accesses = 0;
    std::uint64_t console_bytes = 0;
    std::uint64_t bytes_not_on_pin = 0; // left the UART while GPIO 0 was not routed to it
    std::uint64_t console_framing_errors = 0; // as the 115200 receiver saw them
    // GPIO 4 driving the sensor line high while the sensor pulls it low:
    // how often it began, and the longest stretch.
    std::uint64_t line_contentions = 0;
    Picoseconds longest_line_contention = 0;
    std::uint32_t initial_sp = 0;
    std::uint32_t stack_high_water = 0; // bytes below the initial SP ever written
};

class Machine {
public:
    static constexpr Picoseconds pause_threshold = report_pause_min;

    // `sensor` (not owned, may be null) is the device on GPIO 4's line.
    Machine(FlashImage image, MachineConfig config, sensor::LineDevice *sensor);
    ~Machine();
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    // Runs until `cycles` report cycles have ended in total (the run stops as
    // the pause begins), or virtual time reaches `until`, or the guest faults.
    RunResult run(std::uint64_t cycles, Picoseconds until = never);
    RunResult run_until_time(Picoseconds until) { return run(UINT64_MAX, until); }
    // Safe from any thread and from the callbacks below.
    void request_stop();

    // Tells `sink` every console byte as a 115200 8N1 receiver on GPIO 0
    // decodes it, after the sinks added before it.
    void add_console_sink(std::function<void(std::uint8_t, Picoseconds)> sink);
    void on_cycle(std::function<void(const CycleBoundary &)> callback);
    // Tells `listener` the virtual time the run has reached, often enough to
    // keep a wall-clock pace (a listener sleeps as needed), after the
    // listeners added before it.
    void add_progress_listener(std::function<void(Picoseconds)> listener);
    // Tells `observer` (not owned, outlives the machine) every change of
    // GPIO 0 (console TX) and GPIO 4 (the sensor line) from now on, across
    // resets too; call before running.
    void add_line_observer(LineObserver &observer);
    // The run ends now: the line observers hear of it (a VCD trace,
    // run/vcd_trace.h, completes itself up to the current time).
    void finish_trace();
    // Told as reset() begins, in the order they registered.
    void on_reset(std::function<void()> listener);

    // The level GPIO `gpio` reads now (SIO GPIO_IN).
    bool pin_level(unsigned gpio);
    // TIMER0's microsecond count at `at`, a moment since the timer was last
    // reconfigured (a scenario looks back over the latest sensor exchange).
    std::uint64_t timer_count(Picoseconds at);
    // The device on the sensor line, as given; change it between runs and
    // the change takes effect at the current virtual time.
    sensor::LineDevice *sensor() const;

    // The debugger's view of the chip. Once a debugger has resumed the core
    // through it, a fault halts the core (StopEvent::Kind::fault) and stays:
    // resuming faults again until the PC is written or the machine reset.
    debug::DebugTarget &debug_target();
    // A debugger resumes the core, as debug_target().resume() does, within
    // the run's limits as run() takes them: `stopped` says whether the
    // debugger's stop came (StopReason::halted, also for its interrupt) or
    // something else ended the stretch (a limit, request_stop(), a fault).
    // `first` is false when a stretch carries on a resume that a limit cut
    // short: a single step then still takes one instruction in all.
    debug::StopEvent resume_within(debug::Resume how, const std::function<bool()> &interrupt_requested, std::uint64_t cycles,
                                 Picoseconds until, RunResult &stopped, bool first = true);
    // The debugger has gone: its breakpoints and watchpoints go, a step
    // under way is forgotten, and the core runs on freely.
    void end_debugging();
    // Called as a debugger resumes the core, with the virtual time it goes on
    // from: a wall-clock pacer restarts there, so a paced run keeps its pace
    // instead of rushing to catch up the time spent halted.
    void on_resume(std::function<void(Picoseconds)> callback);
    // Back to the boot ROM's hand-over: devices at their reset state, virtual
    // time zero, the console empty, the sensor told (LineDevice::restart),
    // breakpoints and watchpoints kept. A trace ends here (on_reset).
    void reset();

    const std::string &console() const;
    std::uint64_t cycles_completed() const;
    Picoseconds now() const;
    MachineStats stats() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace veskar::emu
