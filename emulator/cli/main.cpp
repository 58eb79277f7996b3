// rp2350-emu: runs a veskar RP2350 image (.elf or .uf2) on an emulated Pico 2
// with a DHT11 model on GPIO 4; console bytes go to stdout.

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "base/hex.h"
#include "base/run_limits.h"
#include "dht11_model.h"
#include "emulator/cli/debugger.h"
#include "emulator/cli/options.h"
#include "emulator/cli/page_loader.h"
#include "emulator/cli/run_outputs.h"
#include "emulator/cli/stats_report.h"
#include "emulator/gdb/tcp_listener.h"
#include "emulator/image/image.h"
#include "emulator/run/console_feed.h"
#include "emulator/run/machine.h"
#include "emulator/run/run_control.h"
#include "emulator/run/run_pace.h"
#include "emulator/run/run_stretches.h"
#include "emulator/run/scenario_board.h"
#include "emulator/web/page_front.h"
#include "tool_common/interrupt_watch.h"
#include "tool_common/run_options.h"
#include "tool_common/run_referee.h"

namespace {

using namespace veskar;
using veskar::Picoseconds;

using emu::cli::CommandLine;
using emu::cli::EmuOptions;
using emu::cli::program;

// Virtual time at power-on, where the run's checks count from.
constexpr Picoseconds power_on = 0;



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
std::unique_ptr<emu::web::PageFront> open_web_front_or_exit(const CommandLine &options, emu::Machine &machine,
                                                            sensor::Dht11Model &sensor)
{
    if (!options.emu.web)
        return nullptr;
    std::unique_ptr<emu::web::PageFront> web;
    try {
        web = emu::open_page_front({options.emu.web->host, options.emu.web->port, &machine, &sensor});
    } catch (const emu::PageLoadError &e) {
        tool::exit_usage_error(program, e.what());
    }
    std::fprintf(stderr, "%s: page on %s\n", program.data(), web->page_address().c_str());
    return web;
}

// --web: the page shows the run and steers it through the run's control
// (pace, pause, the sensor, a reset), which keeps the pace in place of the
// wall clock.
std::unique_ptr<emu::RunControl> join_page(emu::web::PageFront *web, emu::Machine &machine, sensor::Dht11Model &sensor,
                                           emu::ConsoleFeed &console, const CommandLine &options,
                                           const tool::InterruptWatch &interrupts)
{
    if (!web)
        return nullptr;
    auto control = std::make_unique<emu::RunControl>(machine, sensor, options.run.fast ? emu::RunPace::unpaced : 1.0,
                                                     [&interrupts] { return interrupts.interrupted(); });
    console.set_pace_setter([control = control.get()](Picoseconds t) { control->keep_pace(t); });
    web->join(console, *control);
    return control;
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
    std::snprintf(time, sizeof time, " (virtual time %.6f s)", static_cast<double>(now) / 1e12);
    return "guest fault " + where + ": " + fault.message + time;
}

// The trace completed, the figures asked for and a fault told; the exit
// status.
int report(emu::Machine &machine, const EmuOptions &emu_options, emu::RunStretches &run, std::optional<int> debugger_status)
{
    std::fflush(stdout);
    machine.finish_trace();
    if (emu_options.stats)
        emu::cli::print_stats(machine, emu_options.stepping, emu_options.skip_gpio_polls, run.wall_seconds());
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
    emu::cli::RunOutputs outputs;
    emu::cli::attach_outputs_or_exit(options.emu, *machine, outputs);
    const auto web = open_web_front_or_exit(options, *machine, sensor);

    // Before any other thread starts, so that they all inherit its mask.
    // Ctrl-C ends the run cleanly (trace and figures still written).
    const tool::InterruptWatch interrupts([&machine] { machine->request_stop(); });
    emu::ScenarioBoard board(*machine, sensor);
    tool::RunReferee referee(program, options.run, scenario ? &*scenario : nullptr, board, sensor);
    emu::ConsoleFeed console(*machine, referee, !options.run.fast, std::string(program));
    outputs.join(console, !options.run.fast || web);
    const auto control = join_page(web.get(), *machine, sensor, console, options, interrupts);

    // The run counts from power-on (virtual time 0, before the boot ROM's
    // own run), with or without a debugger, as --until and --stats do.
    referee.start(power_on);
    const auto poll_referee = [&console, &outputs] {
        console.poll_referee();
        outputs.flush();
    };
    emu::RunStretches run(*machine, referee, poll_referee, interrupts, options.run.cycles, until_time(options.emu));
    if (web) {
        // A reset from the page starts the run's checks over with the board.
        run.between_stretches([&control, &referee, &console] {
            if (control->between_stretches()) {
                console.forget_held();
                referee.start(power_on);
            }
        });
        web->start();
    }
    std::optional<int> debugger_status;
    if (gdb_port)
        debugger_status = emu::cli::serve_debugger(*gdb_port, *machine, sensor, interrupts, run, options.emu,
                                         [&console] { console.restart_pacing(); });
    console.restart_pacing();
    if (!debugger_status)
        run.run_to_end();
    outputs.flush();
    console.finish_pacing();
    const int status = report(*machine, options.emu, run, debugger_status);
    if (web) {
        const emu::RunResult &result = run.result();
        web->run_ended(status, result.reason == emu::StopReason::fault ? fault_line(*result.fault, machine->now())
                                                                        : referee.verdict_line());
    }
    return status;
}
