// What a run of rp2350-emu writes besides stderr: the console on stdout and
// on the pseudo-terminal, each a whole line per write (line_output.h), and
// the VCD trace; and who is shown the console and keeps the pace.
#pragma once

#include <cstdio>
#include <fstream>
#include <memory>
#include <string_view>

#include "emulator/cli/line_output.h"
#include "emulator/cli/options.h"
#include "emulator/cli/pty_console.h"
#include "emulator/run/console_feed.h"
#include "emulator/run/machine.h"
#include "emulator/run/vcd_trace.h"

namespace veskar::emu::cli {

struct RunOutputs {
    // Registers stdout and the pseudo-terminal as sinks of `console`. Shown
    // as they come (a paced run, or one the page watches), a line's bytes
    // go out at each progress report; otherwise whole lines, and the rest
    // at the end of each stretch (the caller flushes there).
    void join(ConsoleFeed &console, bool as_they_come);

    LineOutput out{[](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }};
    std::ofstream vcd;
    std::unique_ptr<VcdTrace> trace;
    std::unique_ptr<PtyConsole> pty;
    LineOutput pty_out{[this](std::string_view text) { pty->write(text.data(), text.size()); }};

    // Writes the part of a line still held.
    void flush()
    {
        out.flush();
        pty_out.flush();
    }
};

// Opens the VCD file and the pseudo-terminal the options ask for; a file
// that cannot be written or a terminal that cannot be had ends the program
// as a command-line error.
void attach_outputs_or_exit(const EmuOptions &emu_options, Machine &machine, RunOutputs &outputs);


} // namespace veskar::emu::cli
