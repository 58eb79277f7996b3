#include "emulator/devices/system_control.h"

#include <string>

namespace veskar::emu {

namespace {
using namespace scb_reg;

// The core's fixed configuration and the state the boot ROM leaves, as
// software reads them; the model keeps none of it writable. Read off a
// Pico 2: CPUID r1p0 of the Cortex-M33 (part 0xD21; field layout RP2350
// datasheet §3.7.5), MVFR0 a single-precision FPU, 8 MPU regions, 8 SAU
// regions.
constexpr std::uint32_t cpuid_value = 0x411F'D210;
constexpr std::uint32_t mvfr0_value = 0x1011'0021;
constexpr Field mpu_type_dregion{15, 8, "DREGION"};
constexpr std::uint32_t mpu_type_value = mpu_type_dregion.put(8); // SEPARATE 0: a unified MPU
constexpr Field sau_type_sregion{7, 0, "SREGION"};
constexpr std::uint32_t sau_type_value = sau_type_sregion.put(8);
// The boot ROM leaves the SAU enabled, with one region making part of the
// ROM Non-secure (so everything the image uses stays Secure): ENABLE 1,
// ALLNS 0.
constexpr Field sau_ctrl_enable{0, 0, "ENABLE"};
constexpr std::uint32_t sau_ctrl_at_entry = sau_ctrl_enable.mask();
// Arm v8-M Architecture Reference Manual (DDI 0553), AIRCR: VECTKEYSTAT
// reads 0xFA05 in 31:16; ENDIANNESS (15) 0, little-endian as the RP2350 is;
// PRIGROUP, PRIS, BFHFNMINS and SYSRESETREQS reset to 0.
constexpr std::uint32_t aircr_at_entry = 0xFA05'0000;
// Arm Cortex-M33 Processor Technical Reference Manual (100230), SCB register
// summary: CCR resets to 0x201, bit 0 and STKALIGN (9) RES1 on v8-M, every
// trap enable off; the M33 has no caches, so DC, IC and BP read 0.
constexpr std::uint32_t ccr_at_entry = 0x0000'0201;
// Armv8-M ARM, SHCSR: every fault enable, pending and active bit resets to
// 0; the ROM's flash path enables none before entering the image.
constexpr std::uint32_t shcsr_at_entry = 0;

constexpr Field vtor_tbloff{31, 7, "TBLOFF"};
// SCR: the sleep bits are stored; SEVONPEND goes to the NVIC.
constexpr Field scr_sleeponexit{1, 1, "SLEEPONEXIT"};
constexpr Field scr_sleepdeep{2, 2, "SLEEPDEEP"};
constexpr Field scr_sleepdeeps{3, 3, "SLEEPDEEPS"};
constexpr Field scr_sevonpend{4, 4, "SEVONPEND"};
constexpr std::uint32_t scr_writable = mask_of({scr_sleeponexit, scr_sleepdeep, scr_sleepdeeps, scr_sevonpend});
// CPACR: two access bits per coprocessor; 3 is full access.
constexpr Field cpacr_cp0{1, 0, "CP0"};
constexpr Field cpacr_cp4{9, 8, "CP4"};
constexpr Field cpacr_cp7{15, 14, "CP7"};
constexpr Field cpacr_cp10{21, 20, "CP10"};
constexpr Field cpacr_cp11{23, 22, "CP11"};
constexpr std::uint32_t cpacr_full = 3;
constexpr std::uint32_t cpacr_writable = mask_of({cpacr_cp0, cpacr_cp4, cpacr_cp7, cpacr_cp10, cpacr_cp11});
// FPCCR: ASPEN and LSPEN (set at reset on Armv8-M), the rest status.
constexpr Field fpccr_lspen{30, 30, "LSPEN"};
constexpr Field fpccr_aspen{31, 31, "ASPEN"};
constexpr std::uint32_t fpccr_writable = mask_of({fpccr_aspen, fpccr_lspen});
constexpr std::uint32_t fpccr_reset = fpccr_writable;

} // namespace

std::span<const Register<SystemControl>> SystemControl::register_table()
{
    static constexpr Register<SystemControl> table[] = {
        {.offset = cpuid, .name = "CPUID", .access = Access::ro_strict, .reset = cpuid_value},
        {.offset = vtor, .name = "VTOR", .writable = vtor_tbloff.mask()},
        {.offset = aircr, .name = "AIRCR", .access = Access::ro_strict, .reset = aircr_at_entry},
        {.offset = scr, .name = "SCR", .writable = scr_writable, .on_write = &SystemControl::scr_written},
        {.offset = ccr, .name = "CCR", .access = Access::ro_strict, .reset = ccr_at_entry},
        {.offset = shcsr, .name = "SHCSR", .access = Access::ro_strict, .reset = shcsr_at_entry},
        {.offset = cpacr, .name = "CPACR", .reset = cpacr_at_entry, .writable = cpacr_writable},
        {.offset = mpu_type, .name = "MPU_TYPE", .access = Access::ro_strict, .reset = mpu_type_value},
        {.offset = sau_ctrl, .name = "SAU_CTRL", .access = Access::ro_strict, .reset = sau_ctrl_at_entry},
        {.offset = sau_type, .name = "SAU_TYPE", .access = Access::ro_strict, .reset = sau_type_value},
        {.offset = fpccr, .name = "FPCCR", .reset = fpccr_reset, .writable = fpccr_writable},
        {.offset = mvfr0, .name = "MVFR0", .access = Access::ro_strict, .reset = mvfr0_value},
    };
    return table;
}

SystemControl::SystemControl(std::uint32_t vector_table, InterruptController &nvic) : nvic_(nvic)
{
    regs_.set(vtor, vector_table & vtor_tbloff.mask());
}

bool SystemControl::fpu_enabled() const
{
    return cpacr_cp10.get(regs_.value(cpacr)) == cpacr_full;
}

void SystemControl::scr_written(const RegisterWrite &w) { nvic_.events_on_pending(scr_sevonpend.in(w.next)); }

std::optional<std::uint32_t> SystemControl::read(std::uint32_t offset)
{
    if (offset < InterruptController::registers_end)
        return nvic_.read(offset);
    return DeclaredRegisters::read(offset);
}

std::optional<std::uint32_t> SystemControl::peek(std::uint32_t offset) const
{
    if (offset < InterruptController::registers_end)
        return nvic_.peek(offset);
    return DeclaredRegisters::peek(offset);
}

bool SystemControl::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    if (offset < InterruptController::registers_end)
        return nvic_.write(offset, value, mask);
    return DeclaredRegisters::write(offset, value, mask);
}

std::string SystemControl::register_name(std::uint32_t offset) const
{
    if (offset < InterruptController::registers_end)
        return nvic_.register_name(offset);
    return DeclaredRegisters::register_name(offset);
}

} // namespace veskar::emu
