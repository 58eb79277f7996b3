// veskar-soak: the real RP2350 image on the emulator for many report cycles
// with the DHT11 model switching among healthy frames, every fault and
// timing at and beyond its tolerances. Exit status 0 only when every cycle
// printed what its scenario allows, on time, without the stack growing.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "base/run_limits.h"
#include "emulator/image/image.h"
#include "printable_text.h"
#include "soak_run.h"
#include "tool_common/run_options.h"

namespace {

using namespace veskar;

constexpr std::string_view program = "veskar-soak";

constexpr std::string_view usage =
    "usage: veskar-soak [options] IMAGE\n"
    "Runs a veskar RP2350 image (.elf or .uf2) on the emulator for many report\n"
    "cycles, the DHT11 model switching among healthy frames and every fault from\n"
    "cycle to cycle, and checks each cycle's lines and period.\n"
    "\n"
    "Options:\n"
    "  --cycles N          report cycles to run (default 10000)\n"
    "  --seed S            the scenario sequence's seed (default 1)\n"
    "  --timer-start US    the microsecond counter's value at reset (default 4294927296,\n"
    "                      40 ms before time_us_32() wraps; at most 4503599627370496, 2^52)\n"
    "  --verbose           one line per cycle\n"
    "  --help              show this text\n"
    "  --version           show the program's version\n"
    "Each option may be given once.\n"
    "\n"
    "Exit status: 0 every cycle as its scenario allows, 1 a cycle was not,\n"
    "2 bad command line or image.\n";

// A whole number from 0 to `max` for `option`, or the reason it is not.
std::optional<std::uint64_t> number(std::string_view option, tool::ArgCursor &args, std::uint64_t max,
                                    std::string &error)
{
    const auto value = args.take_value(option, error);
    if (!value)
        return std::nullopt;
    const auto parsed = tool::parse_unsigned(*value, max);
    if (!parsed)
        error = std::string(option) + " is " + sensor::quoted_input(*value) + ", not a whole number" +
                (max == UINT64_MAX ? "" : " up to " + std::to_string(max));
    return parsed;
}

struct SoakCommandLine {
    soak::SoakOptions options;
    bool help = false;
    bool version = false;
};

std::optional<SoakCommandLine> parse_arguments(int argc, char **argv, std::string &error)
{
    SoakCommandLine line;
    soak::SoakOptions &options = line.options;
    tool::ArgCursor args(argc, argv);
    while (!args.done()) {
        const auto next = args.take_option(error);
        if (!next)
            return std::nullopt;
        const std::string_view arg = *next;
        std::optional<std::uint64_t> value;
        if (arg == "--help" || arg == "-h") {
            line.help = true;
        } else if (arg == "--version") {
            line.version = true;
        } else if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--cycles" || arg == "--seed" || arg == "--timer-start") {
            const bool timer_start = arg == "--timer-start";
            if (!(value = number(arg, args, timer_start ? veskar::timer_start_max_us : UINT64_MAX, error)))
                return std::nullopt;
            (arg == "--cycles" ? options.cycles : timer_start ? options.timer_start_us : options.seed) = *value;
        } else if (!arg.empty() && arg[0] != '-') {
            if (!options.image.empty()) {
                error = "more than one image (" + sensor::quoted_input(options.image) + " and " +
                        sensor::quoted_input(arg) + ")";
                return std::nullopt;
            }
            options.image = arg;
        } else {
            error = "unknown option " + sensor::quoted_input(arg) + " (see --help)";
            return std::nullopt;
        }
    }
    return line;
}

} // namespace

int main(int argc, char **argv)
{
    std::string error;
    const auto command_line = parse_arguments(argc, argv, error);
    if (!command_line)
        tool::exit_usage_error(program, error);
    if (command_line->help) {
        std::fwrite(usage.data(), 1, usage.size(), stdout);
        return 0;
    }
    if (command_line->version) {
        tool::print_version(program);
        return 0;
    }
    const soak::SoakOptions &options = command_line->options;
    if (options.image.empty())
        tool::exit_usage_error(program, "no image given (usage: veskar-soak [options] IMAGE)");
    if (options.cycles == 0)
        tool::exit_usage_error(program, "--cycles must be at least 1");

    try {
        soak::SoakRun soak(options);
        const auto start = std::chrono::steady_clock::now();
        const bool passed = soak.run();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        soak.print_report(wall);
        std::printf("veskar-soak: %s\n", passed ? "OK" : "FAILED");
        return passed ? 0 : 1;
    } catch (const emu::ImageError &error) {
        tool::exit_usage_error(program, error.what());
    }
}
