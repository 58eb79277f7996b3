#include "emulator/run/vcd_trace.h"

namespace veskar::emu {

VcdTrace::VcdTrace(Machine &machine, std::ostream &out) : writer_(out)
{
    machine.add_line_observer(*this);
    // What was written stays as it is: the time after a reset starts again.
    machine.on_reset([this] { ended_ = true; });
}

} // namespace veskar::emu
