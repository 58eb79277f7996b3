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
    "  --max-read-failures N|P%  a run with more read failures fails: N cycles, or P % of the\n"
    "                      cycles judged, rounded up (default 10 %: one in a run of up to 10)\n"
    "  --log FILE          write every line as it arrived, with the time since the port opened\n"
    "  --version           print the version and exit\n"
    "  --help              this text\n"
    "Every line is timed against the firmware's own steps (bytes at 115200 baud, the 18 ms start\n"
    "pulse and the sensor's answer, the 2000 ms pause), with the board's clock 2 % off either way\n"
    "and 25 ms earlier or 60 ms later for the way to this program. A cycle passes once the next has begun in\n"
    "time, so --cycles N waits for the start of cycle N+1. A cycle already under way when the\n"
    "check starts is passed over. Ctrl-C ends the check: it passes only if every cycle asked for\n"
    "(or, without --cycles, every cycle judged) passed and the cycle under way is not already\n"
    "wrong; a last cycle whose period was not judged is said so and not counted.\n"
    "Exit status: 0 every cycle passed; 1 a check failed (also: no reading in the whole run, too\n"
    "many read failures, no data for 5 s, noise, the device went away, interrupted before the\n"
    "cycles asked for); 2 bad command line, the device cannot be opened or is in use.\n";

namespace {

// "N" or "P%" (P from 0 to 100, at most one decimal).
std::optional<ReadFailureLimit> parse_read_failure_limit(std::string_view text)
{
    ReadFailureLimit limit;
    if (!text.ends_with('%')) {
        const auto count = tool::parse_unsigned(text, UINT64_MAX);
        if (!count)
            return std::nullopt;
        limit.share = false;
        limit.count = *count;
        return limit;
    }
    text.remove_suffix(1);
    std::string_view whole = text;
    std::string_view decimal;
    if (const auto dot = text.find('.'); dot != std::string_view::npos) {
        whole = text.substr(0, dot);
        decimal = text.substr(dot + 1);
        if (decimal.size() != 1)
            return std::nullopt;
    }
    const auto percent = tool::parse_unsigned(whole, 100);
    const auto tenth = decimal.empty() ? std::optional<std::uint64_t>(0) : tool::parse_unsigned(decimal, 9);
    if (!percent || !tenth || *percent * 10 + *tenth > 1000)
        return std::nullopt;
    limit.tenths_of_percent = static_cast<unsigned>(*percent * 10 + *tenth);
    return limit;
}

} // namespace

bool ReadFailureLimit::allows(std::uint64_t failures, std::uint64_t cycles) const
{
    if (!share)
        return failures <= count;
    // ceil(cycles * share), in whole numbers.
    const unsigned __int128 allowed = (static_cast<unsigned __int128>(cycles) * tenths_of_percent + 999) / 1000;
    return failures <= allowed;
}

std::string ReadFailureLimit::text() const
{
    if (!share)
        return std::to_string(count);
    return std::to_string(tenths_of_percent / 10) +
           (tenths_of_percent % 10 ? "." + std::to_string(tenths_of_percent % 10) : "") + " %";
}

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
        } else if (*arg == "--max-read-failures") {
            const auto value = args.take_value(*arg, error);
            if (!value)
                return std::nullopt;
            const auto limit = parse_read_failure_limit(*value);
            if (!limit) {
                error = "--max-read-failures is " + sensor::quoted_input(*value) +
                        ": give a number of cycles (3) or a share from 0% to 100% (10%, 2.5%)";
                return std::nullopt;
            }
            options.max_read_failures = *limit;
        } else if (*arg == "--log") {
            const auto value = args.take_nonempty_value(*arg, "a file name", error);
            if (!value)
                return std::nullopt;
            options.log_path = *value;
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
