// Settings that stretch or shorten the DHT11's answer, so that a run (and a
// capture of it) can put a phase exactly at the edge of what a host reads:
//
//   response-delay=30,zero-high=38.5,one-high=42
//
// Each is NAME=VALUE, comma-separated: the phases of Dht11Timing and the
// fault parameters, in microseconds with at most three decimals (whole
// counts for glitch-bit and truncate-after). "default" puts every setting
// back to the datasheet's values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dht11_model.h"

namespace veskar::sensor {

enum class TimingField {
    response_delay,
    response_low,
    response_high,
    bit_low,
    zero_high,
    one_high,
    end_low,
    late_delay,
    glitch_width,
    glitch_bit,
    truncate_after,
};

struct TimingSetting {
    TimingField field;
    Picoseconds value; // a duration; a count for glitch-bit and truncate-after

    bool operator==(const TimingSetting &) const = default;
};

struct TimingChange {
    bool back_to_default = false; // applied before the settings
    std::vector<TimingSetting> settings;

    bool operator==(const TimingChange &) const = default;
};

// The longest phase a setting may give: longer than any wait of a host on
// the line, short of the next cycle.
constexpr Picoseconds timing_max = milliseconds(1000);

// On failure returns nothing and sets `error` to one line that names the
// value as `what` (the option or command it came from).
std::optional<TimingChange> parse_timing(std::string_view text, std::string &error,
                                         std::string_view what = "--sensor-timing");

void apply(const TimingChange &change, Dht11Config &config);

// The settings that differ from the datasheet's, in parse_timing()'s form
// ("zero-high=38.5,one-high=42"); empty when none does.
std::string describe_timing(const Dht11Config &config);

} // namespace veskar::sensor
