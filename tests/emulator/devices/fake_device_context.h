// What a device under test sits in: a clock the test sets by hand, and the
// guest faults the device reported, kept for the test to look at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "emulator/time/device_context.h"

namespace veskar::emu {

class FakeDeviceContext : public DeviceContext {
public:
    Picoseconds now() const override { return time; }
    void guest_fault(std::string message) override { faults.push_back(std::move(message)); }

    Picoseconds time = 0;
    std::vector<std::string> faults;
};

// The mask of a plain write: every bit lane.
constexpr std::uint32_t all = 0xFFFF'FFFF;

} // namespace veskar::emu
