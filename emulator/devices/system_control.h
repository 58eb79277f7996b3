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

// The SCB registers the model has, by offset within the SCS at 0xE000E000
// (RP2350 datasheet §3.7.5).
namespace scb_reg {
enum Offset : std::uint32_t {
    cpuid = 0xD00,
    vtor = 0xD08,
    aircr = 0xD0C,
    scr = 0xD10,
    ccr = 0xD14,
    shcsr = 0xD24,
    cpacr = 0xD88,
    mpu_type = 0xD90,
    sau_ctrl = 0xDD0,
    sau_type = 0xDD4,
    fpccr = 0xF34,
    mvfr0 = 0xF40,
};
} // namespace scb_reg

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
