// The host board: the firmware's platform operations on Linux, with a virtual
// clock and one data line shared with a line device (the DHT11 model, or any
// other waveform). This header is how the simulator, the tests and the fuzzer
// set the board up and look inside it.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "line_device.h"

namespace veskar::host {

using veskar::Picoseconds;

// Each gpio_get costs this much virtual time: about six cycles of a 150 MHz
// core, one pass of the firmware's poll loop on the real chip. It keeps the
// firmware's 10 000-poll bound close to its real length (about 0.4 ms).
constexpr Picoseconds default_poll_cost = nanoseconds(40);
// The pin the firmware wires the DHT11 to.
constexpr unsigned int default_device_pin = 4;

struct BoardConfig {
    // The microsecond counter at reset (virtual time 0); time_us_32() is the
    // low 32 bits of this plus the microseconds since.
    std::uint64_t timer_start_us = 0;
    Picoseconds poll_cost = default_poll_cost;
    sensor::LineDevice *device = nullptr; // not owned; outlives the run
    unsigned int device_pin = default_device_pin;
    bool paced = false;        // sleeps wait real time as well as virtual time
    // Names the run in the line a paced run says when it fell behind real
    // time (empty: says nothing).
    std::string pace_name;
    bool log_pin_calls = true; // record pin_calls(); off for endless runs
    // Called on entry to every sleep_ms, before any time passes. May throw
    // (e.g. StopRun) to end the firmware's endless loop.
    std::function<void(std::uint32_t ms)> on_sleep_ms;
    // Called on entry to every sleep (sleep_ms and sleep_us) with its length,
    // before any time passes. May throw StopRun.
    std::function<void(Picoseconds length)> on_sleep;
    // When set, every console byte goes here instead of to stdout. True
    // asks for on_time at the next passing of time, whenever it is due.
    std::function<bool(char byte)> on_console;
    // When set, called each time virtual time has passed (after every poll
    // and sleep) with the time now; it returns the latest time it wants to
    // be called again, and a sleep that would pass that time is split there.
    // May throw StopRun.
    std::function<Picoseconds(Picoseconds now)> on_time;
};

// Thrown from a sleep hook to end a firmware run.
struct StopRun final : std::exception {
    const char *what() const noexcept override { return "firmware run stopped"; }
};

// Puts every pin, the clock and the counters back to their reset state and
// wires up `config`'s device.
void reset_board(const BoardConfig &config);

// Virtual time since reset.
Picoseconds now();

std::uint64_t gpio_get_calls();

// The platform operations made on a pin, in order (gpio_get excluded).
enum class PinCall { init, pull_up, set_dir_in, set_dir_out, put_low, put_high };

struct PinState {
    bool initialised = false;
    bool output = false;   // drives the line with its latch
    bool latch = false;
    bool pull_up = false;
    bool pull_down = true; // the pad's reset state
};

PinState pin_state(unsigned int gpio);

// The level the pin reads now (the device's line for the device pin), as
// gpio_get would return it but without the time a poll takes.
bool pin_level(unsigned int gpio);
const std::vector<PinCall> &pin_calls(unsigned int gpio);

} // namespace veskar::host
