// The Cortex-M33 System Control Space the firmware touches: SCB
// VTOR/SCR/CPACR and FPCCR (RP2350 datasheet §3.7.5),
// and, read-only, the identification and configuration registers a debugger
// or start-up code looks at (CPUID, AIRCR, CCR, SHCSR, MPU_TYPE, SAU_CTRL,
// SAU_TYPE, MVFR0).
// The NVIC's registers are the interrupt controller's; SCR.SEVONPEND is
// passed on to it.
#pragma once

#include "emulator/bus/register_table.h"
#include "emulator/devices/interrupt_controller.h"

namespace veskar::emu {

// CPACR as the boot ROM leaves it: full access to CP7, its redundancy
// coprocessor (bits 15:14), and nothing else; the FPU is still off.
constexpr std::uint32_t cpacr_at_entry = 0x0000'C000;

class SystemControl final : public DeclaredRegisters<SystemControl> {
public:
    SystemControl(std::uint32_t vector_table, InterruptController &nvic);

    // CPACR grants full access to CP10 (the FPU); without it an FP
    // instruction raises a NOCP UsageFault.
    bool fpu_enabled() const;

    // The SCB's own registers; the NVIC's, below
    // InterruptController::registers_end, are the interrupt controller's.
    static std::span<const Register<SystemControl>> register_table();
    std::string_view name() const override { return "PPB (SCS)"; }
    std::optional<std::uint32_t> peek(std::uint32_t offset) const override;
    std::optional<std::uint32_t> read(std::uint32_t offset) override;
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override;
    std::string register_name(std::uint32_t offset) const override;

private:
    void scr_written(const RegisterWrite &w);

    InterruptController &nvic_;
};

} // namespace veskar::emu
