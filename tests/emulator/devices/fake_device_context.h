// What a device under test sits in: a clock the test sets by hand (its core
// clock runs a cycle a picosecond, so any time can be set exactly), and the
// guest faults the device reported, kept for the test to look at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/time/device_context.h"

namespace veskar::emu {

class FakeDeviceContext : public DeviceContext {
public:
    FakeDeviceContext() : DeviceContext(clock_) {}

    void guest_fault(std::string message) override { faults.push_back(std::move(message)); }
    // Forward or back.
    void set_time(Picoseconds t)
    {
        const Picoseconds current = now();
        if (t >= current)
            clock_.add_cycles(t - current);
        else
            clock_.remove_cycles(current - t);
    }

    std::vector<std::string> faults;

private:
    CoreClock clock_{ps_per_second};
};

// The mask of a plain write: every bit lane.
constexpr std::uint32_t all = 0xFFFF'FFFF;

} // namespace veskar::emu
