// rp2350-emu: runs a veskar RP2350 image (.elf or .uf2) on an emulated Pico 2
// with a DHT11 model on GPIO 4; console bytes go to stdout.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <thread>
#include <vector>

#include "base/hex.h"
#include "base/run_limits.h"
#include "dht11_model.h"
#include "emulator/gdb/session.h"
#include "emulator/gdb/tcp_listener.h"
#include "emulator/image/image.h"
#include "emulator/run/machine.h"
#include "emulator/cli/monitor_commands.h"
#include "emulator/cli/options.h"
#include "printable_text.h"
#include "emulator/cli/pty_console.h"
#include "emulator/web/web_front.h"
#include "sensor_command.h"
#include "tool_common/interrupt_watch.h"
#include "tool_common/run_options.h"
#include "tool_common/run_session.h"
#include "tool_common/wall_clock_pacer.h"

namespace {

using namespace veskar;
using veskar::Picoseconds;

using emu::cli::CommandLine;
using emu::cli::EmuOptions;
using emu::cli::program;

double ms(Picoseconds t) { return static_cast<double>(t) / 1e9; }

// Virtual time at power-on, where the run's checks count from.
constexpr Picoseconds power_on = 0;

void print_stats(const emu::Machine &machine, emu::Stepping stepping, bool gpio_polls_skipped, double wall_seconds)
{
    const emu::MachineStats s = machine.stats();
    std::fprintf(stderr, "%s: stats (stepping %s)\n", program.data(), std::string(emu::to_string(stepping)).c_str());
    std::fprintf(stderr, "  virtual time           %.6f s\n", ms(s.now) / 1000);
    std::fprintf(stderr, "  wall time              %.3f s (%.0fx real time)\n", wall_seconds,
                 wall_seconds > 0 ? ms(s.now) / 1000 / wall_seconds : 0.0);
    std::fprintf(stderr, "  boot ROM before entry  %.3f ms\n", ms(s.rom_time));
    if (s.first_console_byte)
        std::fprintf(stderr, "  reset to first byte    %.3f ms (from power-on)\n", ms(*s.first_console_byte));
    else
        std::fprintf(stderr, "  reset to first byte    (no console output)\n");
    std::fprintf(stderr, "  report cycles          %zu\n", s.cycle_starts_of_pause.size());
    // Each period for a short run; their range for a long one.
    const auto &pauses = s.cycle_starts_of_pause;
    constexpr std::size_t listed_periods = 10;
    if (pauses.size() <= listed_periods + 1) {
        for (std::size_t i = 1; i < pauses.size(); ++i)
            std::fprintf(stderr, "  cycle %zu period         %.3f ms\n", i + 1, ms(pauses[i] - pauses[i - 1]));
    } else {
        Picoseconds shortest = veskar::never, longest = 0;
        for (std::size_t i = 1; i < pauses.size(); ++i) {
            shortest = std::min(shortest, pauses[i] - pauses[i - 1]);
            longest = std::max(longest, pauses[i] - pauses[i - 1]);
        }
        std::fprintf(stderr, "  cycle periods          %.3f to %.3f ms (mean %.3f ms)\n", ms(shortest), ms(longest),
                     ms(pauses.back() - pauses.front()) / static_cast<double>(pauses.size() - 1));
    }
    std::fprintf(stderr, "  time in WFE            %.2f %%\n", s.now ? 100.0 * static_cast<double>(s.waiting) / static_cast<double>(s.now) : 0.0);
    // Time jumped over in loops that poll a device register (UART flags,
    // timer, oscillator and PLL status); GPIO input only when asked to.
    std::fprintf(stderr, "  polls fast-forwarded   %.3f ms (%s)\n", ms(s.skipped_polling),
                 gpio_polls_skipped ? "device registers and GPIO input" : "device registers; GPIO polls run exactly");
    std::fprintf(stderr, "  instructions executed  %llu\n", static_cast<unsigned long long>(s.instructions));
    std::fprintf(stderr, "  GPIO polls summarised  %llu\n", static_cast<unsigned long long>(s.polls_summarised));
    std::fprintf(stderr, "  unmodelled accesses    %llu\n", static_cast<unsigned long long>(s.unmodelled_accesses));
    std::fprintf(stderr, "  console bytes          %llu (%llu framing errors; %llu sent while GPIO 0 was not the UART's)\n",
                 static_cast<unsigned long long>(s.console_bytes),
                 static_cast<unsigned long long>(s.console_framing_errors),
                 static_cast<unsigned long long>(s.bytes_not_on_pin));
    std::fprintf(stderr, "  line contention        %llu times, longest %.3f us (GPIO 4 driven high while the sensor pulls low)\n",
                 static_cast<unsigned long long>(s.line_contentions), ms(s.longest_line_contention) * 1000);
    std::fprintf(stderr, "  stack high-water       %u bytes below the initial SP 0x%08X\n", s.stack_high_water, s.initial_sp);
}

// The emulated board as a scenario sees it.
class EmuBoard final : public scenario::Board {
public:
    EmuBoard(emu::Machine &machine, sensor::Dht11Model &sensor) : machine_(machine), sensor_(sensor) {}
    bool pin_level(unsigned gpio) override { return machine_.pin_level(gpio); }
    void change_sensor(const sensor::SensorChange &change) override { sensor::apply(change, sensor_); }
    std::optional<scenario::SensorAnswer> last_sensor_answer() override { return tool::sensor_answer(sensor_); }
    std::uint64_t counter_us(Picoseconds at) override { return machine_.timer_count(at); }

private:
    emu::Machine &machine_;
    sensor::Dht11Model &sensor_;
};

// The sensor part of the debugger's monitor commands, answered as --control
// answers: no words shows the sensor, a command changes it.
std::string sensor_monitor(sensor::Dht11Model &sensor, std::string_view command)
{
    return sensor::control_sensor(command, sensor).line;
}

// The run between the moments the session cares about, with or without a
// debugger: each stretch ends at a limit (--cycles, --until, the session's
// next deadline), a console byte that completes a text, an interrupt or a
// fault. Wall time counts only while the core runs.
class RunStretches {
public:
    // `poll_session` gives the session the console bytes held back and runs
    // what is due.
    RunStretches(emu::Machine &machine, tool::RunSession &session, std::function<void()> poll_session,
                 const tool::InterruptWatch &interrupts, std::optional<std::uint64_t> cycles, Picoseconds until)
        : machine_(machine), session_(session), poll_session_(std::move(poll_session)), interrupts_(interrupts),
          cycles_(cycles.value_or(UINT64_MAX)), until_(until)
    {
    }

    std::uint64_t cycles() const { return cycles_; }
    Picoseconds deadline() const { return std::min(until_, session_.next_deadline()); }

    // After a stretch that ended as `result`: true when the run is over.
    bool over_after(const emu::RunResult &result)
    {
        result_ = result;
        if (result.reason == emu::StopReason::fault)
            return over_ = true;
        const Picoseconds now = machine_.now();
        const bool board_done = result.reason == emu::StopReason::cycles_reached || now >= until_ || interrupts_.interrupted();
        poll_session_();
        if (board_done)
            session_.board_stopped(now);
        return over_ = board_done || session_.finished();
    }
    // The run is cut short (an interrupt, the debugger's leaving).
    void stop()
    {
        session_.board_stopped(machine_.now());
        over_ = true;
    }
    // Without a debugger: stretch after stretch until the run is over.
    void run_to_end()
    {
        while (!over_) {
            if (session_.finished()) {
                over_ = true;
                break;
            }
            if (interrupts_.interrupted()) {
                stop();
                break;
            }
            const auto start = std::chrono::steady_clock::now();
            const emu::RunResult result = machine_.run(cycles_, deadline());
            wall_ += std::chrono::steady_clock::now() - start;
            over_after(result);
            if (between_)
                between_();
        }
    }
    void add_wall(std::chrono::steady_clock::duration d) { wall_ += d; }
    // Runs between two stretches (the page's reset).
    void between_stretches(std::function<void()> hook) { between_ = std::move(hook); }

    bool over() const { return over_; }
    const emu::RunResult &result() const { return result_; }
    double wall_seconds() const { return std::chrono::duration<double>(wall_).count(); }
    // The exit status, once over (says the verdict, once).
    int status()
    {
        if (!status_)
            status_ = result_.reason == emu::StopReason::fault ? tool::exit_faulted : session_.finish();
        return *status_;
    }

private:
    emu::Machine &machine_;
    tool::RunSession &session_;
    std::function<void()> poll_session_;
    std::function<void()> between_;
    const tool::InterruptWatch &interrupts_;
    std::uint64_t cycles_;
    Picoseconds until_;
    bool over_ = false;
    emu::RunResult result_{emu::StopReason::stop_requested, std::nullopt};
    std::optional<int> status_;
    std::chrono::steady_clock::duration wall_{};
};

// The machine as the debugger sees it, with the run's limits kept: a resume
// runs stretch after stretch until the core halts for the debugger or the
// run is over, which the debugger learns as the program's exit.
class LimitedTarget final : public emu::gdb::DebugTarget {
public:
    LimitedTarget(emu::Machine &machine, RunStretches &run) : machine_(machine), inner_(machine.debug_target()), run_(run) {}

    std::uint32_t read_register(emu::gdb::Reg reg) override { return inner_.read_register(reg); }
    void write_register(emu::gdb::Reg reg, std::uint32_t value) override { inner_.write_register(reg, value); }
    bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) override { return inner_.read_memory(address, out); }
    bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) override
    {
        return inner_.write_memory(address, bytes);
    }
    std::vector<emu::gdb::MemoryRegion> memory_map() const override { return inner_.memory_map(); }
    bool add_breakpoint(std::uint32_t address) override { return inner_.add_breakpoint(address); }
    bool remove_breakpoint(std::uint32_t address) override { return inner_.remove_breakpoint(address); }
    bool add_watchpoint(std::uint32_t address, std::uint32_t length, emu::gdb::WatchKind kind) override
    {
        return inner_.add_watchpoint(address, length, kind);
    }
    bool remove_watchpoint(std::uint32_t address, std::uint32_t length, emu::gdb::WatchKind kind) override
    {
        return inner_.remove_watchpoint(address, length, kind);
    }
    void reset() override { inner_.reset(); }

    emu::gdb::StopEvent resume(emu::gdb::Resume how, const std::function<bool()> &interrupt_requested) override
    {
        for (bool first = true; !run_.over(); first = false) {
            emu::RunResult stopped{emu::StopReason::halted, std::nullopt};
            const auto start = std::chrono::steady_clock::now();
            const emu::gdb::StopEvent event =
                machine_.resume_within(how, interrupt_requested, run_.cycles(), run_.deadline(), stopped, first);
            run_.add_wall(std::chrono::steady_clock::now() - start);
            // A fault halts the core for the debugger to look at; the run
            // ends with it once the debugger has gone.
            if (stopped.reason == emu::StopReason::halted || stopped.reason == emu::StopReason::fault)
                return event;
            run_.over_after(stopped);
        }
        machine_.end_debugging();
        emu::gdb::StopEvent exited;
        exited.kind = emu::gdb::StopEvent::Kind::exited;
        exited.exit_status = static_cast<unsigned>(run_.status());
        return exited;
    }

private:
    emu::Machine &machine_;
    emu::gdb::DebugTarget &inner_;
    RunStretches &run_;
};

// --gdb: the core stays halted before its first instruction until a debugger
// has attached and lets it go; the run's limits hold while it is attached.
// Nothing when the run goes on without the debugger; otherwise the exit
// status.
std::optional<int> serve_debugger(emu::gdb::TcpListener &port, emu::Machine &machine, sensor::Dht11Model &sensor,
                                  const tool::InterruptWatch &interrupts, RunStretches &run, const EmuOptions &emu_options,
                                  std::function<void()> restart_pacing)
{
    std::fprintf(stderr, "%s: waiting for gdb on %s\n", program.data(), port.where().c_str());
    auto connection = port.accept_one([&] { return interrupts.interrupted(); }, [] {
        std::fprintf(stderr, "%s: turned away another gdb: one is attached already\n", program.data());
    });
    if (!connection) {
        run.stop();
        return run.status();
    }
    std::fprintf(stderr, "%s: gdb attached\n", program.data());

    emu::gdb::SessionOptions session_options;
    session_options.monitor = emu::machine_monitor(
        machine, [&sensor](std::string_view command) { return sensor_monitor(sensor, command); });
    session_options.before_resume = std::move(restart_pacing);
    session_options.host_stop_requested = [&] { return interrupts.interrupted(); };
    session_options.silence_limit =
        std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(emu_options.gdb_silence_seconds * 1000)));
    connection->limit_send_stall(session_options.silence_limit);
    LimitedTarget target(machine, run);
    emu::gdb::Session session(target, *connection, std::move(session_options));
    using End = emu::gdb::Session::End;
    const End end = session.serve();
    // Whatever the debugger left behind (points, a step under way) goes.
    machine.end_debugging();
    if (run.over()) {
        std::fprintf(stderr, "%s: the run ended with the debugger attached\n", program.data());
        return run.status();
    }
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
    return std::nullopt;
}

// The command line; --help and --version are answered here and end the
// program, as does a bad command line.
CommandLine parse_or_exit(int argc, char *argv[])
{
    std::string error;
    auto command_line = emu::cli::parse_command_line(argc, argv, error);
    if (!command_line)
        tool::exit_usage_error(program, error);
    if (command_line->run.help) {
        std::fputs(emu::cli::help_text().c_str(), stdout);
        std::exit(tool::exit_passed);
    }
    if (command_line->run.version) {
        tool::print_version(program);
        std::exit(tool::exit_passed);
    }
    return std::move(*command_line);
}

// Opened before anything runs, so that a port in use is a command-line error.
std::unique_ptr<emu::gdb::TcpListener> open_gdb_port_or_exit(const EmuOptions &emu_options)
{
    if (!emu_options.gdb)
        return nullptr;
    try {
        return std::make_unique<emu::gdb::TcpListener>(*emu_options.gdb);
    } catch (const emu::gdb::ListenError &e) {
        tool::exit_usage_error(program, e.what());
    }
}

// --web: the page's server, bound before anything runs (a port in use is a
// command-line error); it serves once the run begins.
std::unique_ptr<emu::web::WebFront> open_web_front_or_exit(const CommandLine &options, emu::Machine &machine,
                                                           sensor::Dht11Model &sensor)
{
    if (!options.emu.web)
        return nullptr;
    std::unique_ptr<emu::web::WebFront> web;
    try {
        web = std::make_unique<emu::web::WebFront>(options.emu.web->host, options.emu.web->port, machine, sensor,
                                                   options.run.fast ? emu::RunPace::unpaced : 1.0);
    } catch (const emu::web::WebListenError &e) {
        tool::exit_usage_error(program, e.what());
    } catch (const emu::web::WebSetupError &e) {
        tool::exit_usage_error(program, e.what());
    }
    std::fprintf(stderr, "%s: page on %s\n", program.data(), web->page_address().c_str());
    return web;
}

// The image loaded into a machine at reset, the sensor on its GPIO 4.
std::unique_ptr<emu::Machine> build_machine_or_exit(const CommandLine &options, sensor::Dht11Model &sensor)
{
    emu::MachineConfig config;
    config.stepping = options.emu.stepping;
    config.strict = !options.emu.lenient;
    config.skip_gpio_polls = options.emu.skip_gpio_polls;
    config.summarise_gpio_polls = !options.emu.iterate_gpio_polls;
    config.timer_start = options.run.timer_start_us;
    try {
        return std::make_unique<emu::Machine>(emu::load_image(options.emu.image), config, &sensor);
    } catch (const emu::ImageError &e) {
        tool::exit_usage_error(program, e.what());
    }
}

// What the run writes besides stdout: the VCD trace and the console's
// pseudo-terminal.
struct Outputs {
    std::ofstream vcd;
    std::unique_ptr<emu::PtyConsole> pty;
};

void attach_outputs_or_exit(const EmuOptions &emu_options, emu::Machine &machine, Outputs &outputs)
{
    if (!emu_options.vcd_path.empty()) {
        outputs.vcd.open(emu_options.vcd_path);
        if (!outputs.vcd)
            tool::exit_usage_error(program, "cannot write " + emu_options.vcd_path);
        machine.trace_to(outputs.vcd);
    }
    if (emu_options.pty) {
        try {
            outputs.pty = std::make_unique<emu::PtyConsole>();
        } catch (const std::exception &e) {
            tool::exit_usage_error(program, e.what());
        }
        std::fprintf(stderr, "%s: console on %s\n", program.data(), outputs.pty->path().c_str());
    }
}

// The console's way from the machine to stdout (and the pseudo-terminal),
// past the session that watches it for texts; and the run's wall-clock pace.
class ConsoleFeed {
public:
    ConsoleFeed(emu::Machine &machine, tool::RunSession &session, emu::PtyConsole *pty, emu::web::WebFront *web,
                bool paced)
        : machine_(machine), session_(session), pty_(pty), web_(web), paced_(paced), pacer_(std::string(program))
    {
        pacer_.restart(0);
        machine.on_console([this](std::uint8_t byte, Picoseconds at) { take(byte, at); });
        machine.on_progress([this](Picoseconds t) { progress(t); });
    }
    ConsoleFeed(const ConsoleFeed &) = delete;
    ConsoleFeed &operator=(const ConsoleFeed &) = delete;

    // Gives the session the console bytes held back and runs what is due.
    void poll_session()
    {
        session_.poll(machine_.now());
        poll_due_ = false;
        for (std::size_t i = 0; i < held_.size() && !session_.finished(); ++i) {
            show(held_[i].first, held_[i].second);
            if (session_.console_byte(static_cast<char>(held_[i].first), held_[i].second))
                session_.poll(machine_.now());
        }
        held_.clear();
    }
    // A paced run takes up its pace from where it resumes, without a burst
    // to catch up the time spent halted.
    void restart_pacing() { pacer_.restart(machine_.now()); }
    // The run is over: a lag behind real time still under way is told.
    void finish_pacing() { pacer_.finish(); }
    // The machine was reset: bytes held for the session belong to the old run.
    void forget_held()
    {
        held_.clear();
        poll_due_ = false;
    }

private:
    // Bytes that arrive after one the session wants to act on, before the
    // run loop has run what it set off, are held: the verdict may be in by
    // then, and the console ends where the run did, as on veskar-sim.
    void take(std::uint8_t byte, Picoseconds at)
    {
        if (session_.finished())
            return;
        if (poll_due_) {
            held_.emplace_back(byte, at);
            return;
        }
        show(byte, at);
        // Back to the run loop, which runs what the byte set off.
        if (session_.console_byte(static_cast<char>(byte), at)) {
            poll_due_ = true;
            machine_.request_stop();
        }
    }
    void show(std::uint8_t byte, Picoseconds at)
    {
        std::fputc(byte, stdout);
        if (web_)
            web_->console_byte(byte, at);
        unflushed_ = true;
        if (pty_) {
            const char c = static_cast<char>(byte);
            pty_->write(&c, 1);
        }
    }
    void progress(Picoseconds t)
    {
        if (unflushed_) {
            std::fflush(stdout);
            unflushed_ = false;
        }
        // With the page open, the page sets the pace (and may pause).
        if (web_)
            web_->progress(t);
        else if (paced_)
            pacer_.keep_pace(t);
        session_.apply_commands();
    }

    emu::Machine &machine_;
    tool::RunSession &session_;
    emu::PtyConsole *pty_;
    emu::web::WebFront *web_;
    bool paced_;
    tool::WallClockPacer pacer_;
    std::vector<std::pair<std::uint8_t, Picoseconds>> held_;
    bool poll_due_ = false;
    bool unflushed_ = false;
};

Picoseconds until_time(const EmuOptions &emu_options)
{
    return emu_options.until_seconds ? static_cast<Picoseconds>(std::llround(*emu_options.until_seconds * 1e12))
                                     : run_time_max;
}

// The line that tells a guest fault, without the program's name.
std::string fault_line(const emu::GuestFault &fault, Picoseconds now)
{
    const std::string where = fault.block_end ? "in the code block at PC " + hex32(fault.pc) + "-" + hex32(fault.block_end - 1)
                                              : "at PC " + hex32(fault.pc);
    char time[64];
    std::snprintf(time, sizeof time, " (virtual time %.6f s)", ms(now) / 1000);
    return "guest fault " + where + ": " + fault.message + time;
}

// The trace completed, the figures asked for and a fault told; the exit
// status.
int report(emu::Machine &machine, const EmuOptions &emu_options, RunStretches &run, std::optional<int> debugger_status)
{
    std::fflush(stdout);
    machine.finish_trace();
    if (emu_options.stats)
        print_stats(machine, emu_options.stepping, emu_options.skip_gpio_polls, run.wall_seconds());
    const emu::RunResult &result = run.result();
    if (result.reason == emu::StopReason::fault) {
        std::fprintf(stderr, "%s: %s\n", program.data(), fault_line(*result.fault, machine.now()).c_str());
        return tool::exit_faulted;
    }
    return debugger_status ? *debugger_status : run.status();
}

} // namespace

int main(int argc, char *argv[])
{
    CommandLine options = parse_or_exit(argc, argv);
    const auto scenario = tool::load_scenario_or_exit(program, options.run);
    const auto gdb_port = open_gdb_port_or_exit(options.emu);
    sensor::Dht11Model sensor(options.run.sensor);
    const auto machine = build_machine_or_exit(options, sensor);
    Outputs outputs;
    attach_outputs_or_exit(options.emu, *machine, outputs);
    const auto web = open_web_front_or_exit(options, *machine, sensor);

    // Before any other thread starts, so that they all inherit its mask.
    // Ctrl-C ends the run cleanly (trace and figures still written).
    const tool::InterruptWatch interrupts([&machine] { machine->request_stop(); });
    EmuBoard board(*machine, sensor);
    tool::RunSession session(program, options.run, scenario ? &*scenario : nullptr, board, sensor);
    ConsoleFeed console(*machine, session, outputs.pty.get(), web.get(), !options.run.fast);

    // The run counts from power-on (virtual time 0, before the boot ROM's
    // own run), with or without a debugger, as --until and --stats do.
    session.start(power_on);
    RunStretches run(*machine, session, [&console] { console.poll_session(); }, interrupts, options.run.cycles,
                     until_time(options.emu));
    if (web) {
        // A reset from the page starts the run's checks over with the board.
        run.between_stretches([&web, &session, &console] {
            if (web->between_stretches()) {
                console.forget_held();
                session.start(power_on);
            }
        });
        web->start([&interrupts] { return interrupts.interrupted(); });
    }
    std::optional<int> debugger_status;
    if (gdb_port)
        debugger_status = serve_debugger(*gdb_port, *machine, sensor, interrupts, run, options.emu,
                                         [&console] { console.restart_pacing(); });
    console.restart_pacing();
    if (!debugger_status)
        run.run_to_end();
    console.finish_pacing();
    const int status = report(*machine, options.emu, run, debugger_status);
    if (web) {
        const emu::RunResult &result = run.result();
        web->run_ended(status, result.reason == emu::StopReason::fault ? fault_line(*result.fault, machine->now())
                                                                        : session.verdict_line());
    }
    return status;
}
