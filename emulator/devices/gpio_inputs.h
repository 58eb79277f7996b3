// SIO GPIO_IN as the SIO's register and the core's polling loops see it:
// the inputs now, the one pin whose input changes by itself (the board's
// line), and when it may next change. The pins (devices/pins.h) answer;
// the SIO and the core ask.
#pragma once

#include <cstdint>

#include "base/virtual_time.h"

namespace veskar::emu {

class GpioInputs {
public:
    virtual ~GpioInputs() = default;
    // SIO GPIO_IN now.
    virtual std::uint32_t gpio_in() = 0;
    // The pin an outside line is attached to: only its input bit changes
    // without the core doing anything.
    virtual unsigned line_gpio() const = 0;
    // When GPIO_IN may next change by itself, or `never`.
    virtual Picoseconds next_input_change(Picoseconds now) const = 0;
};

} // namespace veskar::emu
