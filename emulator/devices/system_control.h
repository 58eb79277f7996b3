// The Cortex-M33 System Control Space the firmware touches: NVIC enable and
// pending registers, SCB VTOR/SCR/CPACR and FPCCR (RP2350 datasheet §3.7.5),
// and, read-only, the identification and configuration registers a debugger
// or start-up code looks at (CPUID, AIRCR, CCR, SHCSR, MPU_TYPE, SAU_CTRL,
// SAU_TYPE, MVFR0).
// Exception entry is not modelled: an interrupt that would be taken stops
// the run. The core's event register (for WFE) lives here too, since
// SCR.SEVONPEND turns NVIC pending transitions into events.
#pragma once

#include <array>
#include <functional>

#include "emulator/bus/register_block.h"

namespace veskar::emu {

// CPACR as the boot ROM leaves it: full access to CP7, its redundancy
// coprocessor (bits 15:14), and nothing else; the FPU is still off.
constexpr std::uint32_t cpacr_at_entry = 0x0000'C000;

class SystemControl final : public RegisterBlock {
public:
    static constexpr unsigned irq_count = 52; // RP2350 datasheet §3.2

    // `irq_lines` gives the interrupt lines' levels now (bit n = IRQ n).
    SystemControl(DeviceHost &host, std::uint32_t vector_table, std::function<bool()> primask,
                  std::function<std::uint64_t()> irq_lines);

    // Samples the interrupt lines: a line that is high makes its IRQ
    // pending; a new pending IRQ is an event with SEVONPEND. Register
    // accesses sample by themselves.
    void sample_lines() { sync(irq_lines_()); }
    // Whether a pending transition of any of these IRQs would wake a WFE.
    bool wakes_on(std::uint64_t irqs) const;
    // WFE consumes the event register; returns whether it was set.
    bool take_event();
    // CPACR grants full access to CP10 (the FPU); without it an FP
    // instruction raises a NOCP UsageFault.
    bool fpu_enabled() const;

    std::string_view name() const override { return "PPB (SCS)"; }
    std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
    std::optional<std::uint32_t> read(std::uint32_t offset) override;
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override;
    std::string register_name(std::uint32_t offset) const override;

private:
    void sync(std::uint64_t lines);
    bool write_register(std::uint32_t offset, std::uint32_t value, std::uint32_t mask);
    void check_taken();

    DeviceHost &host_;
    std::function<bool()> primask_;
    std::function<std::uint64_t()> irq_lines_;
    std::uint64_t enabled_ = 0;
    std::uint64_t pending_ = 0;
    std::uint64_t lines_ = 0;
    // Core 1, before it waits in the boot ROM to be launched, executes SEV:
    // the image starts with the event register set.
    bool event_ = true;
    std::array<std::uint32_t, (irq_count + 3) / 4> priority_{};
    std::uint32_t vtor_;
    std::uint32_t scr_ = 0;
    std::uint32_t cpacr_ = cpacr_at_entry;
    std::uint32_t fpccr_;
};

} // namespace veskar::emu
