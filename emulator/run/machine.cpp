#include "emulator/run/machine.h"

#include <chrono>

#include "emulator/board/board.h"
#include "emulator/core/chip.h"
#include "emulator/run/run_loop.h"

namespace veskar::emu {

namespace {

// A debugger's interrupt check may cost a system call: ask it this often
// at most, however fast virtual time runs.
constexpr auto interrupt_poll_interval = std::chrono::microseconds(250);

} // namespace

// The board is built first (the chip's pins need its line), the run loop
// last; each keeps references to the others only.
struct MachineParts {
    MachineParts(const FlashImage &image, const MachineConfig &config, sensor::LineDevice *sensor)
        : board(sensor), chip(image, config, board.wiring(), loop), loop(chip, board)
    {
        board.connect(chip);
    }

    Board board;
    Chip chip;
    RunLoop loop;
};

// The machine is its own debug target: resuming is running the run loop
// until the core halts.
class Machine::Impl final : public gdb::DebugTarget {
public:
    Impl(const FlashImage &image, MachineConfig config, sensor::LineDevice *sensor)
        : image_(image), config_(config), sensor_(sensor), parts_(std::make_unique<MachineParts>(image_, config_, sensor_))
    {
    }

    MachineParts &parts() { return *parts_; }
    const MachineParts &parts() const { return *parts_; }
    sensor::LineDevice *sensor() const { return sensor_; }

    void on_console(std::function<void(std::uint8_t, Picoseconds)> callback)
    {
        console_callback_ = std::move(callback);
        parts_->board.on_console(console_callback_);
    }
    void on_cycle(std::function<void(const CycleBoundary &)> callback)
    {
        cycle_callback_ = std::move(callback);
        parts_->loop.on_cycle(cycle_callback_);
    }
    void on_progress(std::function<void(Picoseconds)> callback)
    {
        progress_callback_ = std::move(callback);
        parts_->loop.on_progress(progress_callback_);
    }
    void on_resume(std::function<void(Picoseconds)> callback) { resume_callback_ = std::move(callback); }
    void add_line_observer(LineObserver &observer)
    {
        line_observers_.push_back(&observer);
        parts_->board.add_observer(observer);
    }

    // --- gdb::DebugTarget ---
    std::uint32_t read_register(gdb::Reg reg) override { return parts_->chip.read_register(reg); }
    void write_register(gdb::Reg reg, std::uint32_t value) override { parts_->chip.write_register(reg, value); }
    bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) override
    {
        return parts_->chip.debug_read(address, out);
    }
    bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) override
    {
        return parts_->chip.debug_write(address, bytes);
    }
    std::vector<gdb::MemoryRegion> memory_map() const override { return parts_->chip.memory_regions(); }

    bool add_breakpoint(std::uint32_t address) override
    {
        if (!parts_->chip.add_breakpoint(address))
            return false;
        breakpoints_.push_back(address);
        return true;
    }
    bool remove_breakpoint(std::uint32_t address) override
    {
        std::erase(breakpoints_, address);
        return parts_->chip.remove_breakpoint(address);
    }
    bool add_watchpoint(std::uint32_t address, std::uint32_t length, gdb::WatchKind kind) override
    {
        if (!parts_->chip.add_watchpoint(address, length, kind))
            return false;
        watchpoints_.push_back({address, length, kind});
        return true;
    }
    bool remove_watchpoint(std::uint32_t address, std::uint32_t length, gdb::WatchKind kind) override
    {
        std::erase_if(watchpoints_, [&](const Watchpoint &w) { return w.address == address && w.length == length && w.kind == kind; });
        return parts_->chip.remove_watchpoint(address, length, kind);
    }

    gdb::StopEvent resume(gdb::Resume how, const std::function<bool()> &interrupt_requested) override
    {
        RunResult stopped{StopReason::halted, std::nullopt};
        gdb::StopEvent event = resume_within(how, interrupt_requested, UINT64_MAX, never, stopped, true);
        parts_->chip.arm_debug(false);
        return event;
    }

    gdb::StopEvent resume_within(gdb::Resume how, const std::function<bool()> &interrupt_requested, std::uint64_t cycles,
                                 Picoseconds until, RunResult &stopped, bool first)
    {
        MachineParts &p = *parts_;
        if (p.chip.fault()) {
            stopped = {StopReason::fault, p.chip.fault()};
            return fault_event();
        }
        if (resume_callback_)
            resume_callback_(p.chip.now());
        if (first)
            p.chip.arm_debug(how == gdb::Resume::step);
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
            p.chip.arm_debug(false);
        switch (stopped.reason) {
        case StopReason::halted: return debugger_stop ? gdb::StopEvent{} : p.chip.debug_stop();
        case StopReason::fault: return fault_event();
        default: return gdb::StopEvent{};
        }
    }

    void end_debugging()
    {
        for (std::uint32_t address : breakpoints_)
            parts_->chip.remove_breakpoint(address);
        for (const Watchpoint &w : watchpoints_)
            parts_->chip.remove_watchpoint(w.address, w.length, w.kind);
        breakpoints_.clear();
        watchpoints_.clear();
        parts_->chip.arm_debug(false);
    }

    void reset() override
    {
        parts_.reset();
        if (sensor_)
            sensor_->restart(0);
        parts_ = std::make_unique<MachineParts>(image_, config_, sensor_);
        parts_->board.on_console(console_callback_);
        parts_->loop.on_cycle(cycle_callback_);
        parts_->loop.on_progress(progress_callback_);
        for (LineObserver *observer : line_observers_)
            parts_->board.add_observer(*observer);
        for (std::uint32_t address : breakpoints_)
            parts_->chip.add_breakpoint(address);
        for (const Watchpoint &w : watchpoints_)
            parts_->chip.add_watchpoint(w.address, w.length, w.kind);
        parts_->chip.arm_debug(false);
    }

private:
    struct Watchpoint {
        std::uint32_t address;
        std::uint32_t length;
        gdb::WatchKind kind;
    };

    gdb::StopEvent fault_event() const
    {
        gdb::StopEvent event;
        event.kind = gdb::StopEvent::Kind::fault;
        event.message = parts_->chip.fault()->message;
        return event;
    }

    FlashImage image_;
    MachineConfig config_;
    sensor::LineDevice *sensor_;
    std::unique_ptr<MachineParts> parts_;
    std::function<void(std::uint8_t, Picoseconds)> console_callback_;
    std::function<void(const CycleBoundary &)> cycle_callback_;
    std::function<void(Picoseconds)> progress_callback_;
    std::function<void(Picoseconds)> resume_callback_;
    std::vector<LineObserver *> line_observers_;
    std::vector<std::uint32_t> breakpoints_;
    std::vector<Watchpoint> watchpoints_;
};

Machine::Machine(const FlashImage &image, MachineConfig config, sensor::LineDevice *sensor)
    : impl_(std::make_unique<Impl>(image, config, sensor))
{
}
Machine::~Machine() = default;
RunResult Machine::run(std::uint64_t cycles, Picoseconds until) { return impl_->parts().loop.run(cycles, until); }
void Machine::request_stop() { impl_->parts().loop.request_stop(); }
void Machine::on_console(std::function<void(std::uint8_t, Picoseconds)> callback) { impl_->on_console(std::move(callback)); }
void Machine::on_cycle(std::function<void(const CycleBoundary &)> callback) { impl_->on_cycle(std::move(callback)); }
void Machine::on_progress(std::function<void(Picoseconds)> callback) { impl_->on_progress(std::move(callback)); }
gdb::StopEvent Machine::resume_within(gdb::Resume how, const std::function<bool()> &interrupt_requested, std::uint64_t cycles,
                                      Picoseconds until, RunResult &stopped, bool first)
{
    return impl_->resume_within(how, interrupt_requested, cycles, until, stopped, first);
}
void Machine::end_debugging() { impl_->end_debugging(); }
void Machine::on_resume(std::function<void(Picoseconds)> callback) { impl_->on_resume(std::move(callback)); }
bool Machine::pin_level(unsigned gpio) { return impl_->parts().chip.pin_level(gpio); }

std::uint64_t Machine::timer_count(Picoseconds at) { return impl_->parts().chip.timer_count(at); }
sensor::LineDevice *Machine::sensor() const { return impl_->sensor(); }
gdb::DebugTarget &Machine::debug_target() { return *impl_; }
void Machine::reset() { impl_->reset(); }
void Machine::add_line_observer(LineObserver &observer) { impl_->add_line_observer(observer); }
void Machine::trace_to(std::ostream &out) { impl_->parts().board.trace_to(out); }
void Machine::finish_trace() { impl_->parts().board.finish_trace(impl_->parts().chip.now()); }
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
    s.instructions = m.chip.instructions();
    s.polls_summarised = m.chip.polls_summarised();
    s.rom_time = m.chip.rom_time();
    s.unmodelled_accesses = m.chip.unmodelled_accesses();
    s.console_bytes = m.board.console().size();
    s.bytes_not_on_pin = m.board.bytes_not_on_pin();
    s.console_framing_errors = m.board.console_framing_errors();
    const LineContention contention = m.board.sensor_line_contention();
    s.line_contentions = contention.count;
    s.longest_line_contention = contention.longest;
    s.initial_sp = m.chip.initial_sp();
    s.stack_high_water = m.chip.stack_high_water();
    return s;
}

} // namespace veskar::emu
