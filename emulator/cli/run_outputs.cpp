#include "emulator/cli/run_outputs.h"

#include <exception>
#include <string>

#include "tool_common/run_options.h"

namespace veskar::emu::cli {

void attach_outputs_or_exit(const EmuOptions &emu_options, Machine &machine, RunOutputs &outputs)
{
    if (!emu_options.vcd_path.empty()) {
        outputs.vcd.open(emu_options.vcd_path);
        if (!outputs.vcd)
            tool::exit_usage_error(program, "cannot write " + emu_options.vcd_path);
        machine.trace_to(outputs.vcd);
    }
    if (emu_options.pty) {
        try {
            outputs.pty = std::make_unique<PtyConsole>();
        } catch (const std::exception &e) {
            tool::exit_usage_error(program, e.what());
        }
        std::fprintf(stderr, "%s: console on %s\n", program.data(), outputs.pty->path().c_str());
    }
}

void connect_console(ConsoleFeed &console, RunOutputs &outputs, web::PageFront *web, bool paced)
{
    console.add_sink([&outputs](std::uint8_t byte, Picoseconds) { outputs.out.put(byte); });
    if (paced || web)
        console.add_progress_listener([&outputs](Picoseconds) { outputs.flush(); });
    if (web) {
        console.add_sink([web](std::uint8_t byte, Picoseconds at) { web->console_byte(byte, at); });
        console.add_pace_setter([web](Picoseconds t) { web->progress(t); });
    }
    if (outputs.pty)
        console.add_sink([&outputs](std::uint8_t byte, Picoseconds) { outputs.pty_out.put(byte); });
}

} // namespace veskar::emu::cli
