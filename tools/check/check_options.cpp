#include "check_options.h"

#include "printable_text.h"
#include "tool_common/arg_cursor.h"

namespace veskar::check {

const std::string_view check_usage =
    "usage: veskar-check [options] DEVICE\n"
    "Checks veskar's console on a serial port (115200 8N1): every cycle's six operator lines and\n"
    "its reading or failure line, in order, each ending CR LF, the whole cycle within its period,\n"
    "and the time from one cycle to the next (2.037 s \xC2\xB1 2 %). Prints one row per cycle and a verdict.\n"
    "  --cycles N          stop after N cycles (default: until Ctrl-C)\n"
    "  --strict-readings   any \"DHT11 read failed\" fails its cycle (by default read failures are\n"
    "                      counted: a DHT11 misses a frame now and then; a run with no reading fails)\n"
    "  --version           print the version and exit\n"
    "  --help              this text\n"
    "A cycle already under way when the check starts is passed over. A cycle that is not whole\n"
    "2.078 s after the last one began fails with what came instead. Ctrl-C ends the check: it\n"
    "passes only if every cycle asked for (or, without --cycles, every cycle seen) passed and the\n"
    "cycle under way is not already wrong.\n"
    "Exit status: 0 every cycle passed; 1 a check failed (also: no reading in the whole run, no\n"
    "data for 5 s, noise, the device went away, interrupted before the cycles asked for); 2 bad\n"
    "command line or the device cannot be opened.\n";

std::optional<CheckOptions> parse_check_options(int argc, char *const argv[], std::string &error)
{
    CheckOptions options;
    tool::ArgCursor args(argc, argv);
    while (!args.done()) {
        const auto arg = args.take_option(error);
        if (!arg)
            return std::nullopt;
        if (*arg == "--help") {
            options.help = true;
        } else if (*arg == "--version") {
            options.version = true;
        } else if (*arg == "--strict-readings") {
            options.strict_readings = true;
        } else if (*arg == "--cycles") {
            if (!(options.cycles = args.take_whole_number(*arg, {.min = 1, .max = UINT64_MAX, .unit = {}}, error)))
                return std::nullopt;
        } else if (tool::is_option(*arg)) {
            error = "unknown option " + sensor::quoted_input(*arg) + " (see --help)";
            return std::nullopt;
        } else if (!options.device.empty()) {
            error = "one DEVICE only (got " + sensor::quoted_input(options.device) + " and " +
                    sensor::quoted_input(*arg) + ")";
            return std::nullopt;
        } else {
            options.device = *arg;
        }
    }
    if (options.device.empty() && !options.help && !options.version) {
        error = "no DEVICE given (usage: veskar-check [options] DEVICE)";
        return std::nullopt;
    }
    return options;
}

} // namespace veskar::check
