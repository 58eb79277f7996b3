// Where a device drives its interrupt lines, by IRQ number; the NVIC
// (devices/interrupt_controller.h) is what listens.
#pragma once

namespace veskar::emu {

class InterruptLines {
public:
    virtual ~InterruptLines() = default;
    virtual void set_line(unsigned irq, bool high) = 0;
};

} // namespace veskar::emu
