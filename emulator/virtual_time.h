// Virtual time of the emulated board. Picoseconds keep every clock period the
// firmware uses (12 MHz, 150 MHz, a UART bit) close to exact over hours.
#pragma once

#include <cstdint>

#include "sensor/line_device.h"

namespace veskar::emu {

using Picoseconds = std::uint64_t;

constexpr Picoseconds ps_per_second = 1'000'000'000'000ULL;
constexpr Picoseconds never = UINT64_MAX;

constexpr Picoseconds from_us(std::uint64_t us) { return us * 1'000'000ULL; }
constexpr Picoseconds from_ms(std::uint64_t ms) { return ms * 1'000'000'000ULL; }
constexpr sensor::Nanoseconds to_ns(Picoseconds t) { return t / 1000; }
constexpr Picoseconds from_ns(sensor::Nanoseconds t) { return t * 1000; }
constexpr double to_seconds(Picoseconds t) { return static_cast<double>(t) / 1e12; }

// Length of `cycles` periods of a clock running at `hz`.
constexpr Picoseconds cycles_to_ps(std::uint64_t cycles, std::uint64_t hz)
{
    return static_cast<Picoseconds>(static_cast<unsigned __int128>(cycles) * ps_per_second / hz);
}

// Whole periods of a `hz` clock that fit in `t`.
constexpr std::uint64_t ps_to_cycles(Picoseconds t, std::uint64_t hz)
{
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(t) * hz / ps_per_second);
}

} // namespace veskar::emu
