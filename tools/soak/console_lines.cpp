#include "console_lines.h"

#include <cstdio>

#include "expected_read.h"
#include "model_waveform.h"

namespace veskar::soak {

namespace {

using sensor::Nanoseconds;

// One pass of the firmware's poll loop on a 150 MHz core is five to eight
// instructions: 33-53 ns. The spread covers it with room either side.
constexpr Nanoseconds poll_costs[] = {25, 40, 60};
// sleep_us(40) ends the start pulse a little late on the chip.
constexpr Nanoseconds host_highs[] = {40'000, 41'000, 43'000, 46'000};
// Where in a microsecond tick the release falls.
constexpr Nanoseconds tick_phases[] = {0, 250, 500, 750};
// Any release time will do: only its phase within a tick matters.
constexpr Nanoseconds some_release = sensor::milliseconds(18);

} // namespace

const std::string &operator_lines()
{
    static const std::string lines = "arithmetic_operator: 50\r\n"
                                     "increment_operator: 5\r\n"
                                     "relational_operator: 0\r\n"
                                     "logical_operator: 0\r\n"
                                     "bitwise_operator: 10\r\n"
                                     "assignment_operator: 10\r\n";
    return lines;
}

const std::string &failure_line()
{
    static const std::string line = "DHT11 read failed\r\n";
    return line;
}

std::string reading_line(float humidity, float temperature)
{
    char line[96];
    std::snprintf(line, sizeof line, "Humidity: %.1f%%, Temperature: %.1f\xC2\xB0" "C\r\n",
                  static_cast<double>(humidity), static_cast<double>(temperature));
    return line;
}

std::set<std::string> possible_reading_lines(const sensor::Dht11Config &sensor)
{
    std::set<std::string> lines;
    for (Nanoseconds host_high : host_highs) {
        const fuzz::EdgeScript script = fuzz::edges_of(fuzz::waveform_of(sensor, host_high));
        for (Nanoseconds cost : poll_costs) {
            for (Nanoseconds phase : tick_phases) {
                const fuzz::ExpectedRead read = fuzz::expected_read(script, some_release + phase, cost);
                lines.insert(read.ok ? reading_line(read.humidity, read.temperature) : failure_line());
            }
        }
    }
    return lines;
}

} // namespace veskar::soak
