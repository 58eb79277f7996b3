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
#include "emulator/web/page_front.h"

namespace veskar::emu::cli {

struct RunOutputs {
    LineOutput out{[](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }};
    std::ofstream vcd;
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

// Who shows the console and keeps the pace, in the order they are told:
// stdout, the page, the pseudo-terminal; with the page open, the page sets
// the pace (and may pause). A paced run (or one the page watches) shows a
// line's bytes at each progress report, as they arrive; an unpaced one
// writes whole lines, and the rest at the end of each stretch (the caller
// flushes `outputs` there).
void connect_console(ConsoleFeed &console, RunOutputs &outputs, web::PageFront *web, bool paced);

} // namespace veskar::emu::cli
