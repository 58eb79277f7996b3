// Reads a scenario file (YAML):
//
//   name: a temperature ramp
//   steps:
//     - wait-serial: DHT11            # or {text: DHT11, timeout: 5s}
//     - set-sensor: {humidity: 55.0, temperature: 21.7}
//     - set-sensor: {frame: [45, 0, 23, 4]}
//     - set-sensor: {fault: absent}   # ... or none
//     - delay: 500ms                  # us, ms or s
//     - expect-pin: {pin: 4, value: 1}
//
// Anything unknown or out of range is refused with its file:line:column,
// so a scenario that starts is one that can run to its end.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "scenario.h"

namespace veskar::scenario {

// One line: "FILE:LINE:COLUMN: what is wrong" (control characters quoted
// from the file are escaped).
class ScenarioError : public std::runtime_error {
public:
    explicit ScenarioError(std::string_view message);
};

// A Pico 2's RP2350A has GPIO 0-29 (RP2350 datasheet §9.3).
constexpr unsigned gpio_max = 29;

// `file` only names the text in messages. Throws ScenarioError.
Scenario parse_scenario(std::string_view text, const std::string &file);

// A scenario file's bounds: its size, judged before it is read, and its
// YAML nodes, counted before the tree is built (a step is a few nodes).
inline constexpr std::size_t scenario_file_max = 256 * 1024;
inline constexpr std::size_t scenario_nodes_max = 20000;

// Reads and parses the file at `path`; only a regular file within
// scenario_file_max. Throws ScenarioError.
Scenario load_scenario(const std::string &path);

} // namespace veskar::scenario
