// A device's interrupt outputs as the device numbers them (TIMER0's alarm n
// drives its output n). The chip says which IRQ line the first one is, as it
// says where the device's registers are: the device never knows.
#pragma once

#include "emulator/time/interrupt_lines.h"

namespace veskar::emu {

class InterruptOutputs {
public:
    InterruptOutputs(InterruptLines &lines, unsigned first_irq) : lines_(lines), first_irq_(first_irq) {}

    void set(unsigned output, bool high) { lines_.set_line(first_irq_ + output, high); }
    // The line output `output` drives, for an event that raises it (the
    // scheduler tells from it whether a WFE wakes).
    unsigned line(unsigned output) const { return first_irq_ + output; }

private:
    InterruptLines &lines_;
    unsigned first_irq_;
};

} // namespace veskar::emu
