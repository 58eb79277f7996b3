/*
 * Opens the outputs a run's options ask for and connects the console feed to them. Each byte goes
 * into a LineOutput for stdout and, when a pseudo-terminal exists, into one for it.
 */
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
        outputs.trace = std::make_unique<VcdTrace>(machine, outputs.vcd);
    }
    if (emu_options.pty) {
        try {
            outputs.pty = std::make_unique<PtyConsole>();
        } catch (const std::exception &e) {
            tool::exit_usage_error(program, e.what());
        }
        // Reached only with pty set, since a failed construction ends the program as a usage
        // error.
        std::fprintf(stderr, "%s: console on %s\n", program.data(), outputs.pty->path().c_str());
    }
}

void RunOutputs::join(ConsoleFeed &console, bool as_they_come)
{
    console.add_sink([this](std::uint8_t byte, Picoseconds) { out.put(byte); });
    if (pty)
        console.add_sink([this](std::uint8_t byte, Picoseconds) { pty_out.put(byte); });
    if (as_they_come)
        console.add_progress_listener([this](Picoseconds) { flush(); });
}

} // namespace veskar::emu::cli
