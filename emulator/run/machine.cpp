#include "emulator/run/machine.h"

#include <chrono>

#include "emulator/board/board.h"
#include "emulator/chip/chip.h"
#include "emulator/run/machine_observers.h"
#include "emulator/run/run_loop.h"

namespace veskar::emu {

namespace {

// A debugger's interrupt check may cost a system call: ask it this often
// at most, however fast virtual time runs.
constexpr auto interrupt_poll_interval = std::chrono::microseconds(250);

} // namespace

// A debugger's breakpoint or watchpoint, kept across resets.
struct WatchpointSpec {
    std::uint32_t address;
    std::uint32_t length;
    debug::WatchKind kind;
    bool operator==(const WatchpointSpec &) const = default;
};

// Everything the parts are built with besides the image and the options:
// the machine keeps it, so a reset is building the parts again from it.
struct MachineWiring {
    MachineObservers observers;
    std::vector<std::uint32_t> breakpoints;
    std::vector<WatchpointSpec> watchpoints;
};

// The board is built first (the chip's pins need its line), the run loop
// last; each keeps references to the others only.
struct MachineParts {
    MachineParts(const FlashImage &image, const MachineConfig &config, sensor::LineDevice *sensor,
                 const MachineWiring &wiring)
        : board(sensor, wiring.observers),
          chip(image, config, board.wiring(), loop),
          loop(chip, board.console(), wiring.observers)
    {
        board.connect(chip);
        DebugHooks &debug = chip.core().debug();
        for (std::uint32_t address : wiring.breakpoints)
            debug.add_breakpoint(address);
        for (const WatchpointSpec &w : wiring.watchpoints)
            debug.add_watchpoint(w.address, w.length, w.kind);
        debug.arm(false);
    }

    Board board;
    Chip chip;
    RunLoop loop;
};

// The machine is its own debug target: resuming is running the run loop
// until the core halts.
class Machine::Impl final : public debug::DebugTarget {
public:
    Impl(FlashImage image, MachineConfig config, sensor::LineDevice *sensor)
        : image_(std::move(image)), config_(config), sensor_(sensor), parts_(std::make_unique<MachineParts>(image_, config_, sensor_, wiring_))
    {
    }

    MachineParts &parts() { return *parts_; }
    const MachineParts &parts() const { return *parts_; }
    Core &core() { return parts_->chip.core(); }
    const Core &core() const { return parts_->chip.core(); }
    sensor::LineDevice *sensor() const { return sensor_; }
    MachineObservers &observers() { return wiring_.observers; }
    // Kept in the wiring, so the board built at a reset takes it up again.
    void add_line_observer(LineObserver &observer)
    {
        wiring_.observers.lines.push_back(&observer);
        parts_->board.add_observer(observer);
    }

    // --- debug::DebugTarget ---
    std::uint32_t read_register(debug::Reg reg) override { return core().read_register(reg); }
    void write_register(debug::Reg reg, std::uint32_t value) override { core().write_register(reg, value); }
    bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) override
    {
        parts_->chip.run_due_events(); // the NVIC shows what is due as pending
        return core().debug_read(address, out);
    }
    bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) override
    {
        return core().debug_write(address, bytes);
    }
    std::vector<debug::MemoryRegion> memory_map() const override { return core().memory_regions(); }

    bool add_breakpoint(std::uint32_t address) override
    {
        if (!core().debug().add_breakpoint(address))
            return false;
        wiring_.breakpoints.push_back(address);
        return true;
    }
    bool remove_breakpoint(std::uint32_t address) override
    {
        std::erase(wiring_.breakpoints, address);
        return core().debug().remove_breakpoint(address);
    }
    bool add_watchpoint(std::uint32_t address, std::uint32_t length, debug::WatchKind kind) override
    {
        if (!core().debug().add_watchpoint(address, length, kind))
            return false;
        wiring_.watchpoints.push_back({address, length, kind});
        return true;
    }
    bool remove_watchpoint(std::uint32_t address, std::uint32_t length, debug::WatchKind kind) override
    {
        std::erase(wiring_.watchpoints, WatchpointSpec{address, length, kind});
        return core().debug().remove_watchpoint(address, length, kind);
    }

    debug::StopEvent resume(debug::Resume how, const std::function<bool()> &interrupt_requested) override
    {
        RunResult stopped{StopReason::halted, std::nullopt};
        debug::StopEvent event = resume_within(how, interrupt_requested, UINT64_MAX, never, stopped, true);
        core().debug().arm(false);
        return event;
    }

    debug::StopEvent resume_within(debug::Resume how, const std::function<bool()> &interrupt_requested, std::uint64_t cycles,
                                 Picoseconds until, RunResult &stopped, bool first)
    {
        MachineParts &p = *parts_;
        if (core().fault()) {
            stopped = {StopReason::fault, core().fault()};
            return fault_event();
        }
        if (wiring_.observers.resume)
            wiring_.observers.resume(p.chip.now());
        if (first)
            core().debug().arm(how == debug::Resume::step);
        auto last_poll = std::chrono::steady_clock::now();
        bool debugger_stop = false;
        p.loop.poll_stop([&] {
            const auto now = std::chrono::steady_clock::now();
            if (now - last_poll < interrupt_poll_interval)
                return false;
            last_poll = now;
            debugger_stop = interrupt_requested && interrupt_requested();
            return debugger_stop;
        });
        stopped = p.loop.run(cycles, until);
        p.loop.poll_stop(nullptr);
        if (stopped.reason == StopReason::stop_requested && debugger_stop)
            stopped.reason = StopReason::halted;
        // A limit that cut the stretch short leaves a step armed for the
        // stretch that carries it on.
        if (stopped.reason == StopReason::halted || stopped.reason == StopReason::fault)
            core().debug().arm(false);
        switch (stopped.reason) {
        case StopReason::halted: return debugger_stop ? debug::StopEvent{} : core().debug().stop();
        case StopReason::fault: return fault_event();
        default: return debug::StopEvent{};
        }
    }

    void end_debugging()
    {
        for (std::uint32_t address : wiring_.breakpoints)
            core().debug().remove_breakpoint(address);
        for (const WatchpointSpec &w : wiring_.watchpoints)
            core().debug().remove_watchpoint(w.address, w.length, w.kind);
        wiring_.breakpoints.clear();
        wiring_.watchpoints.clear();
        core().debug().arm(false);
    }

    // Built anew from the same image, options and wiring: nothing to re-wire.
    void reset() override
    {
        for (const auto &listener : wiring_.observers.reset)
            listener();
        parts_.reset();
        if (sensor_)
            sensor_->restart(0);
        parts_ = std::make_unique<MachineParts>(image_, config_, sensor_, wiring_);
    }

private:
    debug::StopEvent fault_event() const
    {
        debug::StopEvent event;
        event.kind = debug::StopEvent::Kind::fault;
        event.message = core().fault()->message;
        return event;
    }

    FlashImage image_;
    MachineConfig config_;
    sensor::LineDevice *sensor_;
    MachineWiring wiring_; // before the parts, which refer to it
    std::unique_ptr<MachineParts> parts_;
};

Machine::Machine(FlashImage image, MachineConfig config, sensor::LineDevice *sensor)
    : impl_(std::make_unique<Impl>(std::move(image), config, sensor))
{
}
Machine::~Machine() = default;
RunResult Machine::run(std::uint64_t cycles, Picoseconds until) { return impl_->parts().loop.run(cycles, until); }
void Machine::request_stop() { impl_->parts().loop.request_stop(); }
void Machine::add_console_sink(std::function<void(std::uint8_t, Picoseconds)> sink)
{
    impl_->observers().console.push_back(std::move(sink));
}
void Machine::on_cycle(std::function<void(const CycleBoundary &)> callback) { impl_->observers().cycle = std::move(callback); }
void Machine::add_progress_listener(std::function<void(Picoseconds)> listener)
{
    impl_->observers().progress.push_back(std::move(listener));
}
debug::StopEvent Machine::resume_within(debug::Resume how, const std::function<bool()> &interrupt_requested, std::uint64_t cycles,
                                      Picoseconds until, RunResult &stopped, bool first)
{
    return impl_->resume_within(how, interrupt_requested, cycles, until, stopped, first);
}
void Machine::end_debugging() { impl_->end_debugging(); }
void Machine::on_resume(std::function<void(Picoseconds)> callback) { impl_->observers().resume = std::move(callback); }
bool Machine::pin_level(unsigned gpio) { return impl_->parts().chip.pin_level(gpio); }

std::uint64_t Machine::timer_count(Picoseconds at) { return impl_->parts().chip.timer_count(at); }
sensor::LineDevice *Machine::sensor() const { return impl_->sensor(); }
debug::DebugTarget &Machine::debug_target() { return *impl_; }
void Machine::reset() { impl_->reset(); }
void Machine::add_line_observer(LineObserver &observer) { impl_->add_line_observer(observer); }
void Machine::finish_trace() { impl_->parts().board.finish_observers(impl_->parts().chip.now()); }
void Machine::on_reset(std::function<void()> listener) { impl_->observers().reset.push_back(std::move(listener)); }
const std::string &Machine::console() const { return impl_->parts().board.console(); }
std::uint64_t Machine::cycles_completed() const { return impl_->parts().loop.cycles_done(); }
Picoseconds Machine::now() const { return impl_->parts().chip.now(); }

MachineStats Machine::stats() const
{
    const MachineParts &m = impl_->parts();
    MachineStats s;
    s.first_console_byte = m.board.first_console_byte();
    s.cycle_starts_of_pause = m.loop.pauses();
    s.now = m.chip.now();
    s.waiting = m.loop.waiting();
    s.skipped_polling = m.loop.skipped();
    s.instructions = m.chip.core().instructions();
    s.polls_summarised = m.chip.core().polls_summarised();
    s.rom_time = m.chip.rom_time();
    s.unmodelled_accesses = m.chip.unmodelled_accesses();
    s.console_bytes = m.board.console().size();
    s.bytes_not_on_pin = m.chip.pins().bytes_not_on_pin();
    s.console_framing_errors = m.board.console_framing_errors();
    const LineContention contention = m.board.sensor_line_contention();
    s.line_contentions = contention.count;
    s.longest_line_contention = contention.longest;
    s.initial_sp = m.chip.core().initial_sp();
    s.stack_high_water = m.chip.stack_high_water();
    return s;
}

} // namespace veskar::emu
