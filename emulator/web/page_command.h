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

#include "emulator/run/run_command.h"

namespace veskar::emu::web {

constexpr std::size_t page_command_max = 256;

// A page's command is a command for the run, as run/ carries it out.
using PageCommand = RunCommand;

// One command; nothing, with `error` set to one printable line, when the
// text is not one.
std::optional<PageCommand> parse_page_command(std::string_view text, std::string &error);

} // namespace veskar::emu::web
