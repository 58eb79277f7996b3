// What a device needs from the machine it sits in: the time, and somewhere
// to report what the guest did wrong.
#pragma once

#include <string>

#include "base/virtual_time.h"

namespace veskar::emu {

class DeviceContext {
public:
    virtual ~DeviceContext() = default;
    virtual Picoseconds now() const = 0;
    // The guest did something the real chip would not survive (or that this
    // model refuses to guess at): stop the run with this message.
    virtual void guest_fault(std::string message) = 0;
};

} // namespace veskar::emu
