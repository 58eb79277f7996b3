// rp2350-emu's command line: the options every run shares (tool_common)
// and the emulator's own. Reading it runs nothing, so the fuzzer can take it
// on by itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "emulator/time/stepping.h"
#include "emulator/gdb/tcp_listener.h"
#include "tool_common/run_options.h"

namespace veskar::emu::cli {

inline constexpr std::string_view program = "rp2350-emu";

// The emulator's own options. A new one is a field here, a row in
// options.cpp's table and a line in its help text.
struct EmuOptions {
    std::string image;
    std::optional<double> until_seconds;
    Stepping stepping = Stepping::a4;
    std::string vcd_path;
    bool pty = false;
    bool stats = false;
    bool lenient = false;
    bool skip_gpio_polls = false;
    bool iterate_gpio_polls = false;
    std::optional<gdb::ListenAddress> gdb;
    bool gdb_exit_on_detach = false;
    double gdb_silence_seconds = 600;
    std::optional<gdb::ListenAddress> web;
};

struct CommandLine {
    tool::RunOptions run;
    EmuOptions emu;
};

// Parses argv[1..]. On failure returns nothing and sets `error` to one line.
// A command line without an image is one only with --help or --version.
std::optional<CommandLine> parse_command_line(int argc, char *const argv[], std::string &error);

// --help's text.
std::string help_text();

} // namespace veskar::emu::cli
