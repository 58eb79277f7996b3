/*
 * Turns veskar-judge's arguments into a JudgeOptions by walking them once with an ArgCursor, and
 * stops at the first bad one with a one-line error. Flags set booleans, --dht and --tx take a
 * nonempty channel name, and --marginal takes a number checked against marginal_us_max. A word
 * that is not an option becomes the capture path. Checks that need the whole command line, such as
 * --tx against --no-tx and a missing capture, run only after the loop, so the order of the
 * arguments does not change their outcome.
 */
#include "judge_options.h"

#include <charconv>
#include <cmath>

#include "printable_text.h"
#include "tool_common/arg_cursor.h"

namespace veskar::judge {

const std::string_view judge_usage =
    "usage: veskar-judge [options] CAPTURE\n"
    "Judges a logic-analyzer capture of the DHT11's data line (GPIO 4), and of the console's TX\n"
    "line (GPIO 0) when it has one, by this firmware's own rules: for each exchange, the start\n"
    "pulse, the sensor's response and its 40 bits as the driver times them, the five bytes, the\n"
    "checksum, the line the firmware prints, and how close each timing came to the driver's\n"
    "limits. CAPTURE is a sigrok session (.sr, from sigrok-cli or PulseView) or a VCD file.\n"
    "  --dht NAME          the data line's channel (default dht)\n"
    "  --tx NAME           the console's TX channel (default uart_tx, checked when present)\n"
    "  --no-tx             judge the data line alone\n"
    "  --marginal US       a margin under US microseconds makes a read marginal (default 5;\n"
    "                      0 to 100)\n"
    "  --version           print the version and exit\n"
    "  --help              this text\n"
    "Exit status: 0 every exchange read with margin (and the console, if captured, passed and\n"
    "matched); 1 an exchange not read or marginal, or the console wrong; 2 bad command line or\n"
    "unusable capture (not a capture, a channel missing, sampled too slowly, no exchange).\n";

std::optional<JudgeOptions> parse_judge_options(int argc, char *const argv[], std::string &error)
{
    JudgeOptions options;
    tool::ArgCursor args(argc, argv);
    while (!args.done()) {
        const auto arg = args.take_option(error);
        if (!arg)
            return std::nullopt;
        // --help and --version only set flags and parsing goes on, so a bad argument after them
        // still fails; the missing-CAPTURE check below lets either stand without a capture.
        if (*arg == "--help") {
            options.help = true;
        } else if (*arg == "--version") {
            options.version = true;
        } else if (*arg == "--no-tx") {
            options.no_tx = true;
        } else if (*arg == "--dht" || *arg == "--tx") {
            const auto name = args.take_nonempty_value(*arg, "a channel name", error);
            if (!name)
                return std::nullopt;
            (*arg == "--dht" ? options.dht : options.tx) = std::string(*name);
            // Only --tx sets tx_given, and once set it stays set; an explicitly named TX channel
            // must then exist in the capture and conflicts with --no-tx.
            options.tx_given = options.tx_given || *arg == "--tx";
        } else if (*arg == "--marginal") {
            const auto value = args.take_value(*arg, error);
            if (!value)
                return std::nullopt;
            double us = -1;
            const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), us);
            // Rejects an empty value, text from_chars cannot parse, trailing characters ("5us"
            // stops at "u"), infinity or NaN, and anything outside 0 to marginal_us_max; 0 and 100
            // themselves pass.
            if (value->empty() || ec != std::errc{} || end != value->data() + value->size() || !std::isfinite(us) ||
                us < 0 || us > marginal_us_max) {
                error = "--marginal is " + sensor::quoted_input(*value) + ", not microseconds from 0 to 100";
                return std::nullopt;
            }
            options.marginal_us = us;
        } else if (tool::is_option(*arg)) {
            error = "unknown option " + sensor::quoted_input(*arg) + " (see --help)";
            return std::nullopt;
        } else if (!options.capture.empty()) {
            error = "one CAPTURE only (got " + sensor::quoted_input(options.capture) + " and " +
                    sensor::quoted_input(*arg) + ")";
            return std::nullopt;
        } else {
            options.capture = *arg;
        }
    }
    if (options.no_tx && options.tx_given) {
        error = "--tx and --no-tx contradict each other";
        return std::nullopt;
    }
    // A run that asks only for help or the version needs no capture; any other run does.
    if (options.capture.empty() && !options.help && !options.version) {
        error = "no CAPTURE given (usage: veskar-judge [options] CAPTURE)";
        return std::nullopt;
    }
    return options;
}

} // namespace veskar::judge
