#include "tool_common/run_options.h"

#include <cstdio>
#include <cstdlib>

#include "base/run_limits.h"
#include "dht11_options.h"
#include "dht11_timing.h"
#include "base/version.h"
#include "printable_text.h"

namespace veskar::tool {

namespace {

// Reads one common option (and its value) into `options`; `unknown` for
// any other.
OptionStatus read_common_option(std::string_view option, ArgCursor &args, RunOptions &options,
                                std::optional<sensor::Frame> &frame, std::optional<sensor::Dht11Fault> &fault,
                                std::optional<sensor::TimingChange> &timing, std::string &error)
{
    const auto taken = [](bool ok) { return ok ? OptionStatus::taken : OptionStatus::bad; };
    if (option == "--help") {
        options.help = true;
    } else if (option == "--version") {
        options.version = true;
    } else if (option == "--fast") {
        options.fast = true;
    } else if (option == "--control") {
        options.control = true;
    } else if (option == "--cycles") {
        return taken((options.cycles = args.take_whole_number(option, {.min = 1, .max = UINT64_MAX, .unit = {}}, error)).has_value());
    } else if (option == "--timer-start") {
        const auto us = args.take_whole_number(option, {.min = 0, .max = timer_start_max_us, .unit = "microseconds"}, error);
        options.timer_start_us = us.value_or(0);
        options.timer_start_given = true;
        return taken(us.has_value());
    } else if (option == "--sensor-settle") {
        const auto ms = args.take_whole_number(option, {.min = 0, .max = sensor_settle_max_ms, .unit = "milliseconds"}, error);
        options.sensor.settle = milliseconds(ms.value_or(0));
        options.sensor_settle_given = true;
        return taken(ms.has_value());
    } else if (option == "--scenario" || option == "--serial-log") {
        const auto file = args.take_nonempty_value(option, "a file name", error);
        (option == "--scenario" ? options.scenario_path : options.serial_log_path) = file.value_or("");
        return taken(file.has_value());
    } else if (option == "--expect-text" || option == "--fail-text") {
        const auto text = args.take_nonempty_value(option, "a text (an empty one is always seen)", error);
        (option == "--expect-text" ? options.checks.expect_text : options.checks.fail_text) = text.value_or("");
        return taken(text.has_value());
    } else if (option == "--timeout") {
        const auto value = args.take_value(option, error);
        if (!value || !(options.checks.timeout = scenario::parse_duration(*value, option, error)))
            return OptionStatus::bad;
        if (*options.checks.timeout == 0) {
            error = "--timeout must be longer than 0";
            return OptionStatus::bad;
        }
    } else if (option == "--frame") {
        const auto value = args.take_value(option, error);
        return taken(value && (frame = sensor::parse_frame(*value, error)));
    } else if (option == "--sensor") {
        const auto value = args.take_value(option, error);
        return taken(value && (fault = sensor::parse_fault(*value, error)));
    } else if (option == "--sensor-timing") {
        const auto value = args.take_value(option, error);
        return taken(value && (timing = sensor::parse_timing(*value, error)));
    } else {
        return OptionStatus::unknown;
    }
    return OptionStatus::taken;
}

std::optional<RunOptions> parse_arguments(int argc, char *const argv[], std::string &error,
                                          const ExtraOptionParser &extra)
{
    RunOptions options;
    options.sensor.settle = sensor::datasheet_settle;
    std::optional<sensor::Frame> frame;
    std::optional<sensor::Dht11Fault> fault;
    std::optional<sensor::TimingChange> timing;
    ArgCursor args(argc, argv);
    while (!args.done()) {
        const auto option = args.take_option(error);
        if (!option)
            return std::nullopt;
        OptionStatus status = read_common_option(*option, args, options, frame, fault, timing, error);
        if (status == OptionStatus::unknown && extra)
            status = extra(*option, args, error);
        if (status == OptionStatus::bad)
            return std::nullopt;
        if (status == OptionStatus::unknown) {
            error = "unknown option " + sensor::quoted_input(*option) + " (see --help)";
            return std::nullopt;
        }
    }
    if (frame)
        options.sensor.frame = *frame;
    if (fault)
        options.sensor.fault = *fault;
    if (timing)
        sensor::apply(*timing, options.sensor);
    return options;
}

} // namespace

std::optional<RunOptions> parse_run_options(int argc, char *const argv[], std::string &error,
                                            const ExtraOptionParser &extra)
{
    auto options = parse_arguments(argc, argv, error, extra);
    // The arguments are quoted in the message: a stray CR or LF in one must
    // not break the one-line rule.
    if (!options)
        error = sensor::printable(error);
    return options;
}

void print_version(std::string_view program)
{
    std::printf("%.*s %s\n", static_cast<int>(program.size()), program.data(), veskar::version);
}

std::string_view run_options_usage()
{
    return "  --cycles N          stop after N report cycles (default: no limit); every run\n"
           "                      ends by 8640000 s (100 days) of virtual time at the latest\n"
           "  --fast              run as fast as possible instead of at the board's pace\n"
           "  --frame B0,B1,B2,B3[,B4]\n"
           "                      the sensor's frame as decimal bytes (default 45,0,23,4);\n"
           "                      with four bytes the checksum is computed\n"
           "  --sensor ok|absent|stuck-low|truncated|glitch|late\n"
           "                      a healthy sensor (default) or one of its faults\n"
           "  --sensor-timing NAME=US,...\n"
           "                      stretch or shorten the sensor's answer, in microseconds:\n"
           "                      response-delay, response-low, response-high, bit-low,\n"
           "                      zero-high, one-high, end-low, late-delay, glitch-width;\n"
           "                      glitch-bit and truncate-after count bits (0-40)\n"
           "  --sensor-settle MS  after power-on the sensor ignores start signals for MS\n"
           "                      milliseconds, 0 to 3600000 (default 1000, its datasheet's;\n"
           "                      0: ready at once)\n"
           "  --timer-start US    the microsecond counter's value as it starts counting,\n"
           "                      0 to 4503599627370496 (2^52; default 0)\n"
           "  --scenario FILE     run the YAML scenario FILE; the run ends after its last step;\n"
           "                      --sensor-settle and --timer-start given here win over its board\n"
           "  --expect-text TEXT  pass as soon as the console shows TEXT (with --scenario: also\n"
           "                      expect TEXT; the run passes at the scenario's end if it was seen)\n"
           "  --fail-text TEXT    fail as soon as the console shows TEXT\n"
           "  --timeout DURATION  give up after DURATION of virtual time (e.g. 30s, 500ms, 250us;\n"
           "                      up to 86400 s)\n"
           "  --serial-log FILE   also write the console bytes to FILE\n"
           "  --control           read sensor commands from standard input while running:\n"
           "                      humidity 55.0 | temperature -5.3 | frame 45,0,23,4[,72] |\n"
           "                      fault absent|stuck-low|truncated|glitch|late|none |\n"
           "                      timing zero-high=38.5,one-high=42 | timing default\n"
           "  --help              show this text\n"
           "  --version           show the program's version\n"
           "Each option may be given once.\n";
}

std::string_view exit_status_usage()
{
    return "Exit status:\n"
           "  0  passed (or the run ended as asked)\n"
           "  1  the machine faulted\n"
           "  2  bad command line, image or scenario\n"
           "  3  an expectation failed: fail-text seen, a wait timed out, expect-pin did not match\n"
           "  4  the timeout came first\n";
}

int exit_status(scenario::Outcome outcome)
{
    switch (outcome) {
    case scenario::Outcome::passed: return exit_passed;
    case scenario::Outcome::expectation_failed: return exit_expectation_failed;
    case scenario::Outcome::timed_out: return exit_timed_out;
    }
    return exit_expectation_failed;
}

void exit_usage_error(std::string_view program, std::string_view message)
{
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(program.size()), program.data(),
                 static_cast<int>(message.size()), message.data());
    std::exit(exit_usage);
}

} // namespace veskar::tool
