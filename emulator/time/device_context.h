// What a device needs from the machine it sits in: the time, and somewhere
// to report what the guest did wrong.
#pragma once

#include <string>

#include "base/virtual_time.h"
#include "emulator/time/core_clock.h"

namespace veskar::emu {

class DeviceContext {
public:
    virtual ~DeviceContext() = default;
    // The time is the core's clock's: devices ask it on nearly every
    // register access, so it is read inline rather than through a virtual
    // call.
    Picoseconds now() const { return clock_.now(); }
    // The guest did something the real chip would not survive (or that this
    // model refuses to guess at): stop the run with this message.
    virtual void guest_fault(std::string message) = 0;

protected:
    // `clock` may be a member of the derived class, not yet built.
    explicit DeviceContext(CoreClock &clock) : clock_(clock) {}

private:
    CoreClock &clock_;
};

} // namespace veskar::emu
