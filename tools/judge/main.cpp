// veskar-judge: a logic-analyzer capture of a real board's DHT11 line (and
// console) judged by this firmware's own rules.
#include <algorithm>
#include <cstdio>

#include "base/version.h"
#include "capture_file.h"
#include "exchange.h"
#include "judge_options.h"
#include "judge_report.h"
#include "printable_text.h"
#include "tool_common/run_options.h"

using namespace veskar;
using namespace veskar::judge;

namespace {

constexpr std::string_view program = "veskar-judge";
// The DHT11's bits are told apart by microseconds: a sample each microsecond
// at least (the driver's own counter ticks once a microsecond).
constexpr Picoseconds coarsest_sample = microseconds(1);

// Capture messages go through printable before exiting with the usage status, since they can carry
// file and channel names.
[[noreturn]] void unusable(const std::string &message) { tool::exit_usage_error(program, sensor::printable(message)); }

} // namespace

// Parses the options, reads only the wanted channels, refuses captures that cannot be judged with
// the usage status, then judges the exchanges, checks the console when there is a TX channel, and
// returns report's status.
int main(int argc, char *argv[])
{
    std::string error;
    const auto options = parse_judge_options(argc, argv, error);
    if (!options)
        tool::exit_usage_error(program, error);
    if (options->help) {
        std::fwrite(judge_usage.data(), 1, judge_usage.size(), stdout);
        return exit_passed;
    }
    if (options->version) {
        std::printf("%.*s %s\n", static_cast<int>(program.size()), program.data(), veskar::version);
        return exit_passed;
    }

    // Only the named channels are requested from the reader; with --no-tx the TX name is not
    // requested at all.
    std::vector<std::string> wanted{options->dht};
    if (!options->no_tx)
        wanted.push_back(options->tx);
    Capture capture;
    try {
        capture = read_capture_file(options->capture, wanted);
    } catch (const CaptureError &e) {
        unusable(e.what());
    }
    const Signal *dht = capture.find(options->dht);
    if (!dht)
        unusable("no channel \"" + options->dht + "\" in " + options->capture + " (it has: " + capture.list_names() +
                 "); name the DHT11's channel with --dht");
    // A TX channel missing under its default name is quietly left out; one named with --tx must
    // exist.
    const Signal *tx = options->no_tx ? nullptr : capture.find(options->tx);
    if (options->tx_given && !tx)
        unusable("no channel \"" + options->tx + "\" in " + options->capture + " (it has: " + capture.list_names() +
                 ")");
    // sample_period is in picoseconds, so a 500 kHz capture (2,000,000 ps) exceeds the 1,000,000
    // ps limit and is refused, while 1 MHz passes.
    if (capture.sample_period > coarsest_sample)
        unusable("sampled too slowly to judge: " + rate_text(capture.sample_period) +
                 "; the DHT11's bits need at least 1 MHz (sigrok-cli --config samplerate=1m)");

    std::optional<std::string> held_low;
    const auto exchanges = judge_exchanges(*dht, capture, JudgeRules{options->marginal_us}, held_low);
    // A line held low is still worth a report with no exchanges, so only its absence makes the
    // capture unusable.
    if (exchanges.empty() && !held_low)
        unusable("no DHT11 exchange in " + options->capture + ": channel \"" + options->dht +
                 "\" has no start pulse (a low of 1 to 100 ms followed by a rise); is it GPIO 4, and does the "
                 "capture last a whole cycle (2.04 s)?");
    // Cut-off exchanges alone cannot be judged; one whole exchange is enough to go on.
    const bool any_whole = std::any_of(exchanges.begin(), exchanges.end(),
                                       [](const Exchange &ex) { return ex.verdict != Verdict::cut_off; });
    if (!any_whole && !held_low)
        unusable("no whole DHT11 exchange in " + options->capture +
                 ": the capture ends inside the only one; capture a whole cycle (2.04 s) or more");
    std::optional<ConsoleCheck> console;
    if (tx)
        console = check_console(*tx, capture);
    // tx_name is set only when a TX channel was found, which is what makes report show console
    // lines.
    const JudgeInput input{options->capture,
                           &capture,
                           options->dht,
                           tx ? std::optional<std::string>(options->tx) : std::nullopt,
                           options->marginal_us};
    return report(stdout, input, exchanges, held_low, console);
}
