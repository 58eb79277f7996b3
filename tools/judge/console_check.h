// The console on the captured TX line: decoded, cut into lines, and run
// through veskar-check's cycle checks with the capture's own clock, so a
// capture proves the console the way a live port would.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "capture.h"
#include "cycle_checker.h"
#include "uart_decoder.h"

namespace veskar::judge {

struct SeenLine {
    Picoseconds start = 0; // its first byte's start bit
    Picoseconds end = 0;   // its LF's stop bit
    std::string text;      // without CR LF
};

struct ConsoleCheck {
    std::size_t bytes = 0;
    std::size_t framing_errors = 0;
    std::vector<SeenLine> lines;
    std::vector<check::CycleReport> cycles;
    std::optional<std::string> stream_fault;
};

ConsoleCheck check_console(const Signal &tx, const Capture &capture);

// Whether a line is the firmware's reading or failure line.
bool is_reading_or_failure(const std::string &text);

} // namespace veskar::judge
