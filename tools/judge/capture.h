// A logic-analyzer capture as the judge needs it: for each channel asked
// for, its level at the start and the times at which it changes, with the
// capture's time resolution and length. Whatever the file (a sigrok session
// or a VCD), the readers give this.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/virtual_time.h"

namespace veskar::judge {

struct Signal {
    std::string name;
    bool initial = true;                // the level at time 0
    std::vector<Picoseconds> toggles;   // strictly increasing: the level flips at each

    // The level at `t`; a toggle at exactly `t` has already happened.
    bool level_at(Picoseconds t) const;
    // The first toggle after `t`, if any.
    std::optional<Picoseconds> next_toggle(Picoseconds t) const;
};

struct Capture {
    std::string format;              // "sigrok session" or "VCD"
    Picoseconds sample_period = 0;   // the time resolution: one sample
    Picoseconds end = 0;             // the last sample's time
    std::vector<std::string> names;  // every channel in the file, in its order
    std::vector<Signal> signals;     // the channels asked for that the file has

    const Signal *find(std::string_view name) const;
    // "D0, D1, dht" for a message.
    std::string list_names() const;
};

// "1 MHz", "24 MHz", "100 kHz": the sample rate of a sample period.
std::string rate_text(Picoseconds sample_period);

// Builds a Signal from levels seen in time order; only changes are kept.
class SignalRecorder {
public:
    explicit SignalRecorder(std::string name) { signal_.name = std::move(name); }

    // The level from `t` on (times never decrease).
    void level(Picoseconds t, bool high);
    Signal take() { return std::move(signal_); }
    const std::string &name() const { return signal_.name; }

private:
    Signal signal_;
    bool started_ = false;
    bool current_ = true;
};

// The file cannot be read as a capture: the message is one line for the user.
class CaptureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Bounds that keep a hostile or broken file from exhausting memory: at most
// this many changes per channel kept (a DHT11 exchange has about 90, a console
// line about 250), and at most this many bytes of VCD text.
inline constexpr std::size_t max_toggles_per_signal = 16'000'000;
inline constexpr std::size_t max_vcd_bytes = std::size_t{512} << 20;

} // namespace veskar::judge
