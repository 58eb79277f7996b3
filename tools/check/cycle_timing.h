// When the board can print each line of a report cycle, worked out from what
// the firmware does: 115200 8N1 bytes back to back, the sensor exchange (the
// 18 ms start pulse and the answer, or the driver giving up), the 2000 ms
// pause. Times are between line ends (the stop bit of each line's LF), which
// is when a line can reach the host at the earliest.
//
// A cycle's lines hold positions 1-7 (six operator lines, then the reading
// or failure line) and the next cycle's lines 8-14, so that the time from a
// cycle's lines to the next cycle's first line is judged like any other.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>

namespace veskar::check {

using Micros = std::chrono::duration<double, std::micro>;

// Positions of two cycles, from 1.
inline constexpr std::size_t timed_positions = 14;

// The board's crystal, as this check allows it: every time the board makes
// (the UART's bit time too) may be this much longer or shorter.
inline constexpr double clock_tolerance = 0.02;
// What the way to the checker may add: a line may reach it up to this much
// after it left the board (a USB-serial adapter sends in packets, the kernel
// hands on terminal input in batches, the emulator keeps pace within 20 ms),
// so an interval may look this much shorter than the board made it...
inline constexpr Micros delivery_allowance{25'000};
// ...and this much longer: a busy host runs the emulator through the sensor
// exchange up to some 45 ms late (measured under four busy loops on two cores).
inline constexpr Micros lateness_allowance{60'000};

struct TimeBounds {
    Micros shortest;
    Micros longest;
};

// Bytes of the line at `position` (1-14) with its CR LF; nothing for a
// reading line not yet seen.
using LineLengths = std::array<std::optional<std::size_t>, timed_positions>;

// From the end of the line at `from` to the end of the line at `to` (from <
// to), as the board makes it at its nominal clock. A reading line of unknown
// length counts as the shortest and the longest the firmware prints.
TimeBounds board_time(std::size_t from, std::size_t to, const LineLengths &lengths);

// The same with the crystal's tolerance and the delivery allowance: what the
// checker may see. Never below zero.
TimeBounds allowed_time(std::size_t from, std::size_t to, const LineLengths &lengths);

// `board` with the crystal's tolerance and the delivery allowance.
TimeBounds with_tolerances(TimeBounds board);

// Byte lengths a reading or failure line can have.
inline constexpr std::size_t shortest_last_line = 19; // "DHT11 read failed\r\n"
inline constexpr std::size_t longest_last_line = 41;  // "Humidity: 280.5%, Temperature: 280.5°C\r\n"

} // namespace veskar::check
