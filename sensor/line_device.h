// A device on a single-wire, open-drain data line shared with a host pin.
//
// Every backend that hosts a sensor (the host board, the RP2350 emulator, the
// fuzzer's waveform player) resolves the line the same way: see line_level().
#pragma once

#include <cstdint>

#include "base/virtual_time.h"

namespace veskar::sensor {

// What the host pin does to the line.
enum class HostDrive { released, low, high };

// The host pin's pad pulls when it is not driving.
enum class Pull { none, up, down };

// The pull a pad's two enables give (PUE bit 3, PDE bit 2; RP2350 datasheet
// §9.11.3), the same on every board. The enables switch two independent
// resistors: with both on they pull against each other, the pad settles
// between the rails, and neither level is defined, so it counts as no pull
// (a floating pad reads low, see line_level).
constexpr Pull pad_pull(bool pull_up, bool pull_down)
{
    if (pull_up == pull_down)
        return Pull::none;
    return pull_up ? Pull::up : Pull::down;
}

class LineDevice {
public:
    virtual ~LineDevice() = default;

    // The host pin's drive changed at `now`. Calls come in time order.
    virtual void host_drive_changed(Picoseconds now, HostDrive drive) = 0;

    // Whether the device pulls the line low at `now`. Calls come with
    // non-decreasing times (interleaved in order with host_drive_changed).
    virtual bool pulls_low(Picoseconds now) = 0;

    // The earliest time after `now` at which pulls_low() may change, or
    // `never` when it stays as it is until the host drives the line again.
    // Lets a backend skip polls and fast-forward waits.
    virtual Picoseconds next_change(Picoseconds now) const = 0;

    // The board was reset and its time starts again at 0, the device
    // powered from `powered_on`: forget whatever was under way.
    virtual void restart(Picoseconds /*powered_on*/) {}

    // Counts the changes made to the device from outside the line (a new
    // configuration, a restart) that may change pulls_low() at a time
    // next_change() did not announce: a backend that keeps a level it read
    // until the next change reads again when this moved.
    std::uint64_t revision() const { return revision_; }

protected:
    void revised() { ++revision_; }

private:
    std::uint64_t revision_ = 0;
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
