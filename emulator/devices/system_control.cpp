#include "emulator/devices/system_control.h"

#include <string>

namespace veskar::emu {

namespace {
// Offsets within the SCS at 0xE000E000 (RP2350 datasheet §3.7.5).
constexpr std::uint32_t cpuid_offset = 0xD00;
constexpr std::uint32_t vtor_offset = 0xD08;
constexpr std::uint32_t aircr_offset = 0xD0C;
constexpr std::uint32_t scr_offset = 0xD10;
constexpr std::uint32_t ccr_offset = 0xD14;
constexpr std::uint32_t shcsr_offset = 0xD24;
constexpr std::uint32_t cpacr_offset = 0xD88;
constexpr std::uint32_t mpu_type_offset = 0xD90;
constexpr std::uint32_t sau_ctrl_offset = 0xDD0;
constexpr std::uint32_t sau_type_offset = 0xDD4;
constexpr std::uint32_t fpccr_offset = 0xF34;
constexpr std::uint32_t mvfr0_offset = 0xF40;

// The core's fixed configuration and the state the boot ROM leaves, as
// software reads them; the model keeps none of it writable. Read off a
// Pico 2: CPUID r1p0 of the Cortex-M33 (part 0xD21; field layout RP2350
// datasheet §3.7.5), MVFR0 a single-precision FPU, 8 MPU regions, 8 SAU
// regions.
constexpr std::uint32_t cpuid_value = 0x411F'D210;
constexpr std::uint32_t mvfr0_value = 0x1011'0021;
constexpr std::uint32_t mpu_type_value = 8u << 8;  // DREGION 15:8; SEPARATE 0: a unified MPU
constexpr std::uint32_t sau_type_value = 8u;       // SREGION 7:0
// The boot ROM leaves the SAU enabled, with one region making part of the
// ROM Non-secure (so everything the image uses stays Secure): ENABLE 1,
// ALLNS 0.
constexpr std::uint32_t sau_ctrl_at_entry = bit(0);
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

constexpr std::uint32_t vtor_tbloff = field_mask(31, 7);
// SCR: SLEEPONEXIT 1, SLEEPDEEP 2, SLEEPDEEPS 3, SEVONPEND 4.
constexpr std::uint32_t scr_writable = field_mask(4, 1);
constexpr std::uint32_t scr_sevonpend = bit(4);
// CPACR: CP0 1:0, CP4 9:8, CP7 15:14, CP10 21:20, CP11 23:22.
constexpr std::uint32_t cpacr_cp10_full = field_mask(21, 20);
constexpr std::uint32_t cpacr_writable = field_mask(1, 0) | field_mask(9, 8) | field_mask(15, 14) | field_mask(23, 20);
// FPCCR: ASPEN 31 and LSPEN 30 (set at reset on Armv8-M), the rest status.
constexpr std::uint32_t fpccr_writable = bit(31) | bit(30);
constexpr std::uint32_t fpccr_reset = bit(31) | bit(30);

} // namespace

std::span<const Register<SystemControl>> SystemControl::register_table()
{
    static constexpr Register<SystemControl> table[] = {
        {.offset = cpuid_offset, .name = "CPUID", .access = Access::ro_strict, .reset = cpuid_value},
        {.offset = vtor_offset, .name = "VTOR", .writable = vtor_tbloff},
        {.offset = aircr_offset, .name = "AIRCR", .access = Access::ro_strict, .reset = aircr_at_entry},
        {.offset = scr_offset, .name = "SCR", .writable = scr_writable, .on_write = &SystemControl::scr_written},
        {.offset = ccr_offset, .name = "CCR", .access = Access::ro_strict, .reset = ccr_at_entry},
        {.offset = shcsr_offset, .name = "SHCSR", .access = Access::ro_strict, .reset = shcsr_at_entry},
        {.offset = cpacr_offset, .name = "CPACR", .reset = cpacr_at_entry, .writable = cpacr_writable},
        {.offset = mpu_type_offset, .name = "MPU_TYPE", .access = Access::ro_strict, .reset = mpu_type_value},
        {.offset = sau_ctrl_offset, .name = "SAU_CTRL", .access = Access::ro_strict, .reset = sau_ctrl_at_entry},
        {.offset = sau_type_offset, .name = "SAU_TYPE", .access = Access::ro_strict, .reset = sau_type_value},
        {.offset = fpccr_offset, .name = "FPCCR", .reset = fpccr_reset, .writable = fpccr_writable},
        {.offset = mvfr0_offset, .name = "MVFR0", .access = Access::ro_strict, .reset = mvfr0_value},
    };
    return table;
}

SystemControl::SystemControl(std::uint32_t vector_table, InterruptController &nvic) : nvic_(nvic)
{
    regs_.set(vtor_offset, vector_table & vtor_tbloff);
}

bool SystemControl::fpu_enabled() const
{
    return (regs_.value(cpacr_offset) & cpacr_cp10_full) == cpacr_cp10_full;
}

void SystemControl::scr_written(const RegisterWrite &w) { nvic_.events_on_pending((w.next & scr_sevonpend) != 0); }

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
