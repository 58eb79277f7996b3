// What the browser page may ask of the run, one command per request body:
//
//   sensor LINE        LINE in the sensor's own language (as --control and
//                      gdb's `monitor sensor` take it; empty: show the state)
//   pause | resume | step | reset
//   speed 1|10|100|max times real time, or as fast as it goes
//
// The page is outside input: a body is at most `page_command_max` bytes of
// printable ASCII, anything else is refused with one line saying why.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veskar::emu::web {

constexpr std::size_t page_command_max = 256;

struct PageCommand {
    enum class Kind { sensor, pause, resume, step, reset, speed };
    Kind kind = Kind::pause;
    std::string sensor_line; // sensor: what follows the word
    double speed = 1;        // speed: times real time; 0 for max

    bool operator==(const PageCommand &) const = default;
};

// One command; nothing, with `error` set to one printable line, when the
// text is not one.
std::optional<PageCommand> parse_page_command(std::string_view text, std::string &error);

} // namespace veskar::emu::web
