// The console's TX line decoded as a UART receiver would: 8 data bits, no
// parity, 1 stop bit, LSB first, each bit sampled in its middle.
#pragma once

#include <cstdint>
#include <vector>

#include "capture.h"

namespace veskar::judge {

inline constexpr unsigned console_baud = 115200;

struct UartByte {
    Picoseconds start = 0; // the start bit's falling edge
    Picoseconds end = 0;   // the stop bit's end: when a receiver has the byte
    std::uint8_t value = 0;
    bool framing_error = false; // the stop bit read low
};

std::vector<UartByte> decode_uart(const Signal &tx, Picoseconds capture_end, unsigned baud = console_baud);

} // namespace veskar::judge
