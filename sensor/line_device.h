// A device on a single-wire, open-drain data line shared with a host pin.
//
// Every backend that hosts a sensor (the host board, the RP2350 emulator, the
// fuzzer's waveform player) resolves the line the same way: see line_level().
#pragma once

#include <cstdint>
#include <optional>

namespace veskar::sensor {

// Virtual time since the board started, in nanoseconds. Fine enough for a
// 150 MHz core (6.7 ns per cycle) and 584 years long.
using Nanoseconds = std::uint64_t;

constexpr Nanoseconds microseconds(std::uint64_t us) { return us * 1000; }
constexpr Nanoseconds milliseconds(std::uint64_t ms) { return ms * 1000 * 1000; }

// What the host pin does to the line.
enum class HostDrive { released, low, high };

// The host pin's pad pulls when it is not driving.
enum class Pull { none, up, down };

class LineDevice {
public:
    virtual ~LineDevice() = default;

    // The host pin's drive changed at `now`. Calls come in time order.
    virtual void host_drive_changed(Nanoseconds now, HostDrive drive) = 0;

    // Whether the device pulls the line low at `now`. Calls come with
    // non-decreasing times (interleaved in order with host_drive_changed).
    virtual bool pulls_low(Nanoseconds now) = 0;

    // The earliest time after `now` at which pulls_low() may change, or
    // nothing when it stays as it is until the host drives the line again.
    // Lets a backend skip polls and fast-forward waits.
    virtual std::optional<Nanoseconds> next_change(Nanoseconds now) const = 0;
};

// The level a host reads on the line.
// Contention: a pin driving the line wins over the device, because the pad's
// push-pull driver is far stiffer than the sensor's open-drain transistor at
// the end of the cable; a released line is low while the device pulls it low
// and otherwise follows the pad's pull (a floating pad reads low).
constexpr bool line_level(HostDrive drive, bool device_pulls_low, Pull pull)
{
    if (drive != HostDrive::released)
        return drive == HostDrive::high;
    if (device_pulls_low)
        return false;
    return pull == Pull::up;
}

} // namespace veskar::sensor
