// The NVIC (RP2350 datasheet §3.2, §3.7.5): 52 interrupt lines by number,
// which devices drive themselves; a line that is high makes its IRQ pending.
// Its registers (ISER, ICER, ISPR, ICPR, IABR, IPR) answer here for the SCS.
// The core's event register lives here too, since SCR.SEVONPEND makes an
// IRQ becoming pending an event that wakes WFE.
//
// Exception entry is not modelled: an IRQ that is enabled and pending with
// PRIMASK clear would be taken, and that stops the run with a fault naming
// it. Unicorn runs Thread-mode code only as far as this model uses it; a
// handler would need the stacking, EXC_RETURN and tail-chaining rules the
// firmware never exercises (it waits on events with the IRQ disabled).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <span>

#include "emulator/bus/register_table.h"
#include "emulator/time/event_scheduler.h"
#include "emulator/time/interrupt_lines.h"

namespace veskar::emu {

// The NVIC's registers, by offset within the SCS at 0xE000E000 (RP2350
// datasheet §3.7.5): word n of each set is at the offset plus 4n.
namespace nvic_reg {
enum Offset : std::uint32_t {
    iser0 = 0x100,
    icer0 = 0x180,
    ispr0 = 0x200,
    icpr0 = 0x280,
    iabr0 = 0x300,
    ipr0 = 0x400,
};
} // namespace nvic_reg

class InterruptController final : public InterruptLines {
public:
    static constexpr unsigned irq_count = 52; // RP2350 datasheet §3.2
    // The NVIC's registers lie below this offset in the SCS.
    static constexpr std::uint32_t registers_end = 0x500;

    // `primask` tells whether PRIMASK masks every IRQ now. Scheduled events
    // due by now are brought in before any register is read.
    InterruptController(DeviceContext &context, EventScheduler &events, std::function<bool()> primask);

    // A device drives IRQ `irq`'s line.
    void set_line(unsigned irq, bool high) override;
    // SCR.SEVONPEND, kept by the SCB.
    void events_on_pending(bool on) { sevonpend_ = on; }
    // Whether IRQ `irq` becoming pending would wake a WFE.
    bool wakes_on(unsigned irq) const;
    // WFE consumes the event register; returns whether it was set.
    bool take_event();

    static std::span<const Register<InterruptController>> register_table();
    std::optional<std::uint32_t> peek(std::uint32_t offset) const { return regs_.peek(*this, offset); }
    std::optional<std::uint32_t> read(std::uint32_t offset);
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask);
    // "NVIC_ISER0" and so on, or empty.
    std::string register_name(std::uint32_t offset) const { return regs_.name(offset); }

private:
    void make_pending(std::uint64_t irqs);
    void check_taken();
    std::uint32_t enabled_word(unsigned index) const;
    std::uint32_t pending_word(unsigned index) const;
    void enable(const RegisterWrite &w);
    void disable(const RegisterWrite &w);
    void set_pending(const RegisterWrite &w);
    void clear_pending(const RegisterWrite &w);

    DeviceContext &context_;
    EventScheduler &events_;
    std::function<bool()> primask_;
    std::uint64_t enabled_ = 0;
    std::uint64_t pending_ = 0;
    std::uint64_t lines_ = 0;
    bool sevonpend_ = false;
    // Core 1, before it waits in the boot ROM to be launched, executes SEV:
    // the image starts with the event register set.
    bool event_ = true;
    RegisterTable<InterruptController> regs_{register_table()};
};

} // namespace veskar::emu
