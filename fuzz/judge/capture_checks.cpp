#include "capture_checks.h"

#include <cstdio>
#include <string_view>

#include "console_check.h"
#include "exchange.h"
#include "judge_report.h"
#include "sr_reader.h"
#include "vcd_reader.h"

namespace veskar::fuzz {

std::vector<std::string> capture_broken_promises(CaptureReader reader, std::span<const std::uint8_t> input)
{
    using namespace veskar::judge;
    const std::vector<std::string> wanted{"dht", "uart_tx"};
    std::vector<std::string> broken;
    Capture capture;
    try {
        capture = reader == CaptureReader::vcd
                      ? read_vcd(std::string_view(reinterpret_cast<const char *>(input.data()), input.size()), wanted)
                      : read_sr_bytes(input, wanted);
    } catch (const CaptureError &e) {
        if (std::string_view(e.what()).find('\n') != std::string_view::npos)
            broken.push_back("an error message of more than one line");
        return broken;
    }
    if (capture.sample_period == 0)
        broken.push_back("a capture without a sample period");
    for (const Signal &signal : capture.signals) {
        if (signal.toggles.size() > max_toggles_per_signal)
            broken.push_back("more changes than the bound");
        for (std::size_t i = 1; i < signal.toggles.size(); ++i) {
            if (signal.toggles[i] <= signal.toggles[i - 1]) {
                broken.push_back("changes of " + signal.name + " out of order");
                break;
            }
        }
    }
    if (!broken.empty())
        return broken;
    // Judging whatever came out must not crash either.
    std::optional<std::string> held_low;
    std::vector<Exchange> exchanges;
    if (const Signal *dht = capture.find("dht"))
        exchanges = judge_exchanges(*dht, capture, JudgeRules{}, held_low);
    std::optional<ConsoleCheck> console;
    if (const Signal *tx = capture.find("uart_tx"))
        console = check_console(*tx, capture);
    if (std::FILE *sink = std::fopen("/dev/null", "w")) {
        const JudgeInput judged{"fuzz", &capture, "dht", console ? std::optional<std::string>("uart_tx") : std::nullopt};
        report(sink, judged, exchanges, held_low, console);
        std::fclose(sink);
    }
    return broken;
}

} // namespace veskar::fuzz
