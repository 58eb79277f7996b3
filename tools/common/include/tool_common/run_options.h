// Command-line options shared by the programs that run the firmware against
// the DHT11 model: veskar-sim (host board) and rp2350-emu (emulated chip).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dht11_model.h"
#include "tool_common/arg_cursor.h"
#include "scenario_run.h"

namespace veskar::tool {

struct RunOptions {
    std::optional<std::uint64_t> cycles; // report cycles to run; nothing: forever
    bool fast = false;                   // run as fast as possible, not at the board's pace
    std::uint64_t timer_start_us = 0;    // the microsecond counter's value as it starts
    sensor::Dht11Config sensor{};
    // Given on the command line: a scenario's board settings don't override them.
    bool timer_start_given = false;
    bool sensor_settle_given = false;
    std::string scenario_path;           // --scenario FILE; empty: none
    scenario::RunChecks checks;          // --expect-text, --fail-text, --timeout
    std::string serial_log_path;         // --serial-log FILE; empty: none
    bool control = false;                // sensor commands from standard input
    bool help = false;
    bool version = false;
};

// How a run ends, as its exit status.
enum ExitStatus : int {
    exit_passed = 0,
    exit_faulted = 1,            // the machine faulted
    exit_usage = 2,              // bad command line, image or scenario
    exit_expectation_failed = 3, // fail-text seen, a wait timed out, expect-pin did not match
    exit_timed_out = 4,          // the --timeout came first
};

int exit_status(scenario::Outcome outcome);

enum class OptionStatus { taken, unknown, bad };

// A program's own options beyond the common ones. Returns `unknown` for an
// option it does not know, `bad` (with `error` set) for a bad value.
using ExtraOptionParser =
    std::function<OptionStatus(std::string_view option, ArgCursor &args, std::string &error)>;

// Parses argv[1..]. On failure returns nothing and sets `error` to one line.
std::optional<RunOptions> parse_run_options(int argc, char *const argv[], std::string &error,
                                            const ExtraOptionParser &extra = {});

// --version's answer on stdout: "PROGRAM VERSION".
void print_version(std::string_view program);

// The lines --help prints for the common options, and for the exit statuses.
std::string_view run_options_usage();
std::string_view exit_status_usage();

// Reports a bad command line the way every veskar tool does: one line on
// stderr, nothing on stdout, exit status 2.
[[noreturn]] void exit_usage_error(std::string_view program, std::string_view message);

} // namespace veskar::tool
