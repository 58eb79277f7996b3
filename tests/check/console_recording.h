// The console of a real run of the image on the emulator, line by line, each
// line with the time its last stop bit ended: read from the run's VCD trace
// of the TX pin and decoded here as a 115200 8N1 receiver would, so that the
// times come from the wire, not from the emulator's own console.
#pragma once

#include <string>
#include <vector>

namespace test_support {

struct TimedLine {
    std::string bytes; // with its line end
    double end_us = 0; // the end of its last byte's stop bit, from reset
};

// Decodes the uart_tx signal of a VCD file (1 us timescale) into lines.
std::vector<TimedLine> decode_console_vcd(const std::string &vcd_text);

// Runs `emulator` on `image` with --fast, --vcd and `args`, and decodes its
// console. Throws std::runtime_error when the run fails.
std::vector<TimedLine> record_console(const std::string &emulator, const std::string &image,
                                      const std::vector<std::string> &args);

} // namespace test_support
