#include "cycle_timing.h"

#include <algorithm>

#include "console_line.h"

namespace veskar::check {

namespace {

// 115200 baud, 8N1: a start bit, 8 data bits and a stop bit per byte, sent
// back to back while the UART's FIFO holds text.
constexpr Micros byte_time{10 * 1e6 / 115'200};
// The firmware's code between one printf's last byte and the next one's
// first (measured on the emulator: under 3 us); generous.
constexpr Micros code_between_lines{50};
// The sensor exchange, from line 6's last stop bit to the reading line's
// first start bit: the start pulse (18 ms low, 40 us high), then at the
// least one wait that gives up after its 10 000 polls (0.6 ms at 150 MHz; no
// answer), at the most the whole answer of a sensor within its datasheet
// (80 us low, 80 us high, 40 bits of 50 us low and up to 70 us high, 50 us
// to release) and the conversion to text.
constexpr Micros start_pulse{18'000 + 40};
constexpr Micros gave_up_waiting{600};
constexpr Micros longest_answer{80 + 80 + 40 * (50 + 70) + 50};
constexpr Micros conversion{300};
constexpr Micros shortest_exchange = start_pulse + gave_up_waiting;
constexpr Micros longest_exchange = start_pulse + longest_answer + conversion;
// sleep_ms(2000) returns once the microsecond counter has moved on by
// 2 000 000 (measured on the emulator: 1-4 us more, with the code around it).
constexpr Micros shortest_pause{2'000'000};
constexpr Micros longest_pause{2'000'050};

constexpr std::size_t lines_per_cycle = std::size(operator_lines) + 1;

std::size_t operator_line_bytes(std::size_t position)
{
    return operator_lines[(position - 1) % lines_per_cycle].size() + 2;
}

// The time from the line before `position` to the line at `position`.
TimeBounds step(std::size_t position, const LineLengths &lengths)
{
    const std::size_t in_cycle = (position - 1) % lines_per_cycle + 1;
    if (in_cycle == lines_per_cycle) {
        const auto &length = lengths[position - 1];
        return {shortest_exchange + byte_time * static_cast<double>(length.value_or(shortest_last_line)),
                longest_exchange + byte_time * static_cast<double>(length.value_or(longest_last_line))};
    }
    const Micros text = byte_time * static_cast<double>(operator_line_bytes(position));
    if (in_cycle == 1)
        return {shortest_pause + text, longest_pause + text + code_between_lines};
    return {text, text + code_between_lines};
}

} // namespace

TimeBounds board_time(std::size_t from, std::size_t to, const LineLengths &lengths)
{
    TimeBounds sum{Micros{0}, Micros{0}};
    for (std::size_t position = from + 1; position <= to; ++position) {
        const TimeBounds one = step(position, lengths);
        sum.shortest += one.shortest;
        sum.longest += one.longest;
    }
    return sum;
}

TimeBounds allowed_time(std::size_t from, std::size_t to, const LineLengths &lengths)
{
    return with_tolerances(board_time(from, to, lengths));
}

TimeBounds with_tolerances(TimeBounds board)
{
    return {std::max(Micros{0}, board.shortest * (1 - clock_tolerance) - delivery_allowance),
            board.longest * (1 + clock_tolerance) + lateness_allowance};
}

} // namespace veskar::check
