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
#include "emulator/run/image.h"
#include "emulator/run/machine.h"
#include "emulator/cli/monitor_commands.h"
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

constexpr std::string_view program = "rp2350-emu";
// --until accepts up to a day of virtual time.
constexpr double until_max_seconds = 86'400;
// The limit of --gdb-silence, likewise.
constexpr double silence_max_seconds = 86'400;

struct EmuOptions {
    std::string image;
    std::optional<double> until_seconds;
    emu::Stepping stepping = emu::Stepping::a4;
    std::string vcd_path;
    bool pty = false;
    bool stats = false;
    bool strict = true;
    bool skip_gpio_polls = false;
    bool iterate_gpio_polls = false;
    std::optional<emu::gdb::ListenAddress> gdb;
    bool gdb_exit_on_detach = false;
    double gdb_silence_seconds = 600;
    std::optional<emu::gdb::ListenAddress> web;
};

constexpr std::string_view usage =
    "usage: rp2350-emu [options] IMAGE\n"
    "Runs a veskar RP2350 image (.elf or .uf2) on an emulated Pico 2 with a DHT11\n"
    "on GPIO 4. Console bytes appear on stdout exactly as a 115200 8N1 receiver on\n"
    "GPIO 0 decodes them. A report cycle ends where the firmware's 2 s pause begins.\n"
    "\n";

constexpr std::string_view emu_usage =
    "  --until SECONDS     stop when virtual time reaches SECONDS (above 0, up to 86400)\n"
    "  --stepping a2|a3|a4 chip stepping, for the clocks the boot ROM leaves (default a4;\n"
    "                      a3 and a4 leave the same state)\n"
    "  --vcd FILE          write GPIO 0 (uart_tx) and GPIO 4 (dht) as a VCD trace\n"
    "  --pty               also copy the console to a new pseudo-terminal (path on stderr)\n"
    "  --stats             print run figures on stderr at exit\n"
    "  --lenient           unmodelled registers read 0 and are counted instead of stopping the run\n"
    "  --skip-gpio-polls   fast-forward GPIO polling loops to the line's next edge instead of\n"
    "                      summarising them (poll-count bounds then last fewer polls)\n"
    "  --iterate-gpio-polls\n"
    "                      run every iteration of a GPIO polling loop on the core instead\n"
    "                      of summarising them (the same result, slower)\n"
    "  --gdb [HOST:]PORT   halt before the first instruction and wait for gdb on\n"
    "                      127.0.0.1:PORT (on HOST only when given; PORT 0: any free port);\n"
    "                      the run's limits and checks hold as without it, in virtual time\n"
    "                      from reset; a debugger that leaves without detaching is detached\n"
    "  --gdb-exit-on-detach\n"
    "                      end the run when the debugger detaches or goes away (as Ctrl-C\n"
    "                      would), instead of running on without it\n"
    "  --gdb-silence SECONDS\n"
    "                      a debugger silent this long while the core is halted for it is\n"
    "                      taken to have gone (default 600; 0: never; at most 86400)\n"
    "  --web [HOST:]PORT   serve a page of the running board on 127.0.0.1:PORT (on HOST\n"
    "                      only when given; PORT 0: any free port; address on stderr):\n"
    "                      console, sensor controls, wire view, readings, pause and speed\n";

std::optional<double> parse_seconds(std::string_view text)
{
    double value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || ptr != text.data() + text.size() || !std::isfinite(value) || value <= 0 ||
        value > until_max_seconds)
        return std::nullopt;
    return value;
}

tool::OptionStatus parse_extra(std::string_view option, tool::ArgCursor &args, std::string &error, EmuOptions &emu)
{
    if (option == "--until") {
        const auto value = args.take_value(option, error);
        if (!value)
            return tool::OptionStatus::bad;
        emu.until_seconds = parse_seconds(*value);
        if (!emu.until_seconds) {
            error = "--until is " + sensor::quoted_input(*value) + ", not a number of seconds above 0 and up to 86400";
            return tool::OptionStatus::bad;
        }
    } else if (option == "--stepping") {
        const auto value = args.take_value(option, error);
        if (!value)
            return tool::OptionStatus::bad;
        const auto stepping = emu::parse_stepping(*value);
        if (!stepping) {
            error = "--stepping is " + sensor::quoted_input(*value) + ", not a2, a3 or a4";
            return tool::OptionStatus::bad;
        }
        emu.stepping = *stepping;
    } else if (option == "--vcd") {
        const auto value = args.take_value(option, error);
        if (!value)
            return tool::OptionStatus::bad;
        emu.vcd_path = *value;
    } else if (option == "--pty") {
        emu.pty = true;
    } else if (option == "--stats") {
        emu.stats = true;
    } else if (option == "--lenient") {
        emu.strict = false;
    } else if (option == "--skip-gpio-polls") {
        emu.skip_gpio_polls = true;
    } else if (option == "--iterate-gpio-polls") {
        emu.iterate_gpio_polls = true;
    } else if (option == "--gdb") {
        const auto value = args.take_value(option, error);
        if (!value)
            return tool::OptionStatus::bad;
        emu.gdb = emu::gdb::parse_listen_address(*value);
        if (!emu.gdb) {
            error = "--gdb is " + sensor::quoted_input(*value) + ", not PORT or HOST:PORT with PORT from 0 to 65535";
            return tool::OptionStatus::bad;
        }
    } else if (option == "--web") {
        const auto value = args.take_value(option, error);
        if (!value)
            return tool::OptionStatus::bad;
        emu.web = emu::gdb::parse_listen_address(*value);
        if (!emu.web) {
            error = "--web is " + sensor::quoted_input(*value) + ", not PORT or HOST:PORT with PORT from 0 to 65535";
            return tool::OptionStatus::bad;
        }
    } else if (option == "--gdb-exit-on-detach") {
        emu.gdb_exit_on_detach = true;
    } else if (option == "--gdb-silence") {
        const auto value = args.take_value(option, error);
        if (!value)
            return tool::OptionStatus::bad;
        double seconds = -1;
        const auto [ptr, ec] = std::from_chars(value->data(), value->data() + value->size(), seconds);
        if (value->empty() || ec != std::errc{} || ptr != value->data() + value->size() || !std::isfinite(seconds) ||
            seconds < 0 || seconds > silence_max_seconds) {
            error = "--gdb-silence is " + sensor::quoted_input(*value) + ", not a number of seconds from 0 to 86400";
            return tool::OptionStatus::bad;
        }
        emu.gdb_silence_seconds = seconds;
    } else if (!option.empty() && option[0] != '-') {
        if (!emu.image.empty()) {
            error = "more than one image (" + sensor::quoted_input(emu.image) + " and " + sensor::quoted_input(option) + ")";
            return tool::OptionStatus::bad;
        }
        emu.image = option;
    } else {
        return tool::OptionStatus::unknown;
    }
    return tool::OptionStatus::taken;
}

double ms(Picoseconds t) { return static_cast<double>(t) / 1e9; }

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
        std::fprintf(stderr, "%s: killed by gdb\n", program.data());
        return tool::exit_passed;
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

// --web: the page's server, bound at once (a port in use is a command-line
// error); it serves once the run begins.
std::unique_ptr<emu::web::WebFront> open_web_front(const emu::gdb::ListenAddress &where, emu::Machine &machine,
                                                   sensor::Dht11Model &sensor, bool fast)
{
    try {
        return std::make_unique<emu::web::WebFront>(where.host, where.port, machine, sensor,
                                                     fast ? emu::RunPace::unpaced : 1.0);
    } catch (const emu::web::WebListenError &e) {
        tool::exit_usage_error(program, e.what());
    }
}

} // namespace

int main(int argc, char *argv[])
{
    EmuOptions emu_options;
    std::string error;
    auto options = tool::parse_run_options(
        argc, argv, error,
        [&](std::string_view option, tool::ArgCursor &args, std::string &err) {
            return parse_extra(option, args, err, emu_options);
        });
    if (!options)
        tool::exit_usage_error(program, error);
    if (options->help) {
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        std::fwrite(tool::run_options_usage().data(), 1, tool::run_options_usage().size(), stdout);
        std::fwrite(emu_usage.data(), 1, emu_usage.size(), stdout);
        std::fputc('\n', stdout);
        std::fwrite(tool::exit_status_usage().data(), 1, tool::exit_status_usage().size(), stdout);
        return 0;
    }
    if (options->version) {
        tool::print_version(program);
        return 0;
    }
    if (emu_options.image.empty())
        tool::exit_usage_error(program, "no image given (usage: rp2350-emu [options] IMAGE)");
    if (emu_options.web && emu_options.gdb)
        tool::exit_usage_error(program, "--web and --gdb cannot be used together: each would hold the run");
    const auto scenario = tool::load_scenario_or_exit(program, *options);
    // Opened first, so that a port in use is a command-line error.
    std::optional<emu::gdb::TcpListener> gdb_port;
    if (emu_options.gdb) {
        try {
            gdb_port.emplace(*emu_options.gdb);
        } catch (const emu::gdb::ListenError &e) {
            tool::exit_usage_error(program, e.what());
        }
    }

    sensor::Dht11Model sensor(options->sensor);
    std::unique_ptr<emu::Machine> machine;
    try {
        const emu::FlashImage image = emu::load_image(emu_options.image);
        emu::MachineConfig config;
        config.stepping = emu_options.stepping;
        config.strict = emu_options.strict;
        config.skip_gpio_polls = emu_options.skip_gpio_polls;
        config.summarise_gpio_polls = !emu_options.iterate_gpio_polls;
        config.timer_start = options->timer_start_us;
        machine = std::make_unique<emu::Machine>(image, config, &sensor);
    } catch (const emu::ImageError &e) {
        tool::exit_usage_error(program, e.what());
    }

    // Bound before the run, so that a port in use is a command-line error.
    std::unique_ptr<emu::web::WebFront> web;
    if (emu_options.web) {
        web = open_web_front(*emu_options.web, *machine, sensor, options->fast);
        std::fprintf(stderr, "%s: page on %s\n", program.data(), web->page_address().c_str());
    }

    std::ofstream vcd;
    if (!emu_options.vcd_path.empty()) {
        vcd.open(emu_options.vcd_path);
        if (!vcd)
            tool::exit_usage_error(program, "cannot write " + emu_options.vcd_path);
        machine->trace_to(vcd);
    }
    std::unique_ptr<emu::PtyConsole> pty;
    if (emu_options.pty) {
        try {
            pty = std::make_unique<emu::PtyConsole>();
        } catch (const std::exception &e) {
            tool::exit_usage_error(program, e.what());
        }
        std::fprintf(stderr, "%s: console on %s\n", program.data(), pty->path().c_str());
    }

    // Before any other thread starts, so that they all inherit its mask.
    // Ctrl-C ends the run cleanly (trace and figures still written).
    const tool::InterruptWatch interrupts([&machine] { machine->request_stop(); });
    EmuBoard board(*machine, sensor);
    tool::RunSession session(program, *options, scenario ? &*scenario : nullptr, board, sensor);

    bool unflushed = false;
    const auto show = [&](std::uint8_t byte, Picoseconds at) {
        std::fputc(byte, stdout);
        if (web)
            web->console_byte(byte, at);
        unflushed = true;
        if (pty) {
            const char c = static_cast<char>(byte);
            pty->write(&c, 1);
        }
    };
    // Bytes that arrive after one the session wants to act on, before the
    // loop below has run what it set off: the verdict may be in by then, and
    // the console ends where the run did, as on veskar-sim.
    std::vector<std::pair<std::uint8_t, Picoseconds>> held;
    bool poll_due = false;
    machine->on_console([&](std::uint8_t byte, Picoseconds at) {
        if (session.finished())
            return;
        if (poll_due) {
            held.emplace_back(byte, at);
            return;
        }
        show(byte, at);
        // Back to the loop below, which runs what the byte set off.
        if (session.console_byte(static_cast<char>(byte), at)) {
            poll_due = true;
            machine->request_stop();
        }
    });
    const auto poll_session = [&] {
        session.poll(machine->now());
        poll_due = false;
        for (std::size_t i = 0; i < held.size() && !session.finished(); ++i) {
            show(held[i].first, held[i].second);
            if (session.console_byte(static_cast<char>(held[i].first), held[i].second))
                session.poll(machine->now());
        }
        held.clear();
    };
    tool::WallClockPacer pacer;
    pacer.restart(0);
    machine->on_progress([&](Picoseconds t) {
        if (unflushed) {
            std::fflush(stdout);
            unflushed = false;
        }
        if (web)
            web->progress(t);
        else if (!options->fast)
            pacer.keep_pace(t);
        session.apply_commands();
    });

    // A paced run takes up its pace from where it resumes, without a burst
    // to catch up the time spent halted.
    const auto restart_pacing = [&] { pacer.restart(machine->now()); };
    const Picoseconds until = emu_options.until_seconds
                                  ? static_cast<Picoseconds>(std::llround(*emu_options.until_seconds * 1e12))
                                  : run_time_max;
    // The run counts from reset, with or without a debugger.
    session.start(machine->now());
    RunStretches run(*machine, session, poll_session, interrupts, options->cycles, until);
    if (web) {
        run.between_stretches([&] { web->between_stretches(); });
        web->start([&interrupts] { return interrupts.interrupted(); });
    }
    std::optional<int> debugger_status;
    if (gdb_port)
        debugger_status = serve_debugger(*gdb_port, *machine, sensor, interrupts, run, emu_options, restart_pacing);
    restart_pacing();
    if (!debugger_status)
        run.run_to_end();
    const emu::RunResult result = run.result();
    std::fflush(stdout);
    machine->finish_trace();

    if (emu_options.stats)
        print_stats(*machine, emu_options.stepping, emu_options.skip_gpio_polls, run.wall_seconds());
    if (result.reason == emu::StopReason::fault) {
        const emu::GuestFault &fault = *result.fault;
        const std::string where = fault.block_end ? "in the code block at PC " + hex32(fault.pc) + "-" + hex32(fault.block_end - 1)
                                                  : "at PC " + hex32(fault.pc);
        std::fprintf(stderr, "%s: guest fault %s: %s (virtual time %.6f s)\n", program.data(), where.c_str(),
                     fault.message.c_str(), ms(machine->now()) / 1000);
        return tool::exit_faulted;
    }
    return debugger_status ? *debugger_status : run.status();
}
