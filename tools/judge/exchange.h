// One DHT11 exchange on the captured data line, judged by this firmware's
// own rules: the driver's poll-bounded waits and its 40 us bit threshold
// (dht11_limits.h) replayed on the captured edges, so that what the judge
// says is what the driver would have done with the same line.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture.h"

namespace veskar::judge {

// The driver's limits as times, and how far a capture may blur them.
struct DriverLimits {
    Picoseconds release;        // the start pulse's rise to the pin's release
    Picoseconds wait_bound;     // how long one wait on the line polls before giving up
    Picoseconds one_threshold;  // a high longer than this is a 1
    Picoseconds poll;           // one poll of the line

    static DriverLimits of_firmware();
};

// The start pulse: a low at least this long; shorter lows are the sensor's.
inline constexpr Picoseconds start_pulse_min = milliseconds(1);
// A low longer than this is no start pulse (the driver's is 18 ms) but a
// line held down.
inline constexpr Picoseconds held_low_min = milliseconds(100);
// Any phase of the sensor's answer shorter than this is a glitch: the
// shortest the datasheet allows (a 0's high, 26 us; real parts 22 us, less
// on long leads) is well above it.
inline constexpr Picoseconds glitch_max = microseconds(10);
// After sleep_us(40) the driver releases the pin a few instructions later
// (rp2350-emu: 42 us after the rise); a response low ending in between may
// or may not be seen.
inline constexpr Picoseconds release_slack = microseconds(3);

// How close one timing came to a limit of the driver.
struct Margin {
    double value_us = 0;   // distance from the limit, microseconds (< 0: beyond it)
    double blur_us = 0;    // within this the driver's decision cannot be told from the capture
    std::string text;      // e.g. "bit 17 high 38.2 µs, 1.8 µs under the 40 µs threshold"
    std::size_t exchange = 0;
};

struct BitTiming {
    Picoseconds low = 0;   // as the driver waited it out
    Picoseconds high = 0;  // as the driver timed it
    bool value = false;
};

struct Glitch {
    Picoseconds at = 0;
    Picoseconds width = 0;
    bool low = true; // a low spike in a high phase, or the other way
};

enum class Verdict { read, marginal, not_read, cut_off };

struct Exchange {
    std::size_t number = 0; // from 1
    Picoseconds start_fall = 0;
    Picoseconds start_rise = 0;
    Picoseconds release = 0; // where the driver lets the line go
    std::optional<Picoseconds> response_fall; // the sensor's first pull after the rise
    std::optional<Picoseconds> response_low;
    std::optional<Picoseconds> response_high;
    std::vector<BitTiming> bits; // those the driver read
    std::optional<std::array<std::uint8_t, 5>> bytes; // all 40 bits read
    bool checksum_ok = false;
    bool read = false;           // the driver returns true
    std::string cause;           // why not, when it does not
    std::optional<Glitch> glitch;
    std::vector<Margin> margins; // every limit the driver checked, while it read
    Verdict verdict = Verdict::not_read;
    std::string verdict_text;    // "read", "read but marginal: ...", "not read: ..."
    std::string console_line;    // what the firmware prints for it, without CR LF
    Picoseconds sensor_done = 0; // the exchange's last edge
};

struct JudgeRules {
    double marginal_us = 5.0; // a margin under this makes a read marginal
};

// Every exchange on `dht`, in order, each judged. `held_low` is set to a
// description when the line is held low for longer than held_low_min.
std::vector<Exchange> judge_exchanges(const Signal &dht, const Capture &capture, const JudgeRules &rules,
                                      std::optional<std::string> &held_low);

// The firmware's console line for a frame it read (without CR LF).
std::string reading_line(const std::array<std::uint8_t, 5> &bytes);

// "12.3" (microseconds with one decimal) and "1.234567 s".
std::string us_text(Picoseconds t);
std::string us_text(double us);
std::string seconds_text(Picoseconds t);

// The smallest margin's key: how far it stays clear of its blur and the
// user's threshold (negative: marginal).
double margin_key(const Margin &margin, double marginal_us);

} // namespace veskar::judge
