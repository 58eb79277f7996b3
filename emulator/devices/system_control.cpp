#include "emulator/devices/system_control.h"

#include <bit>
#include <string>

namespace veskar::emu {

namespace {
// Offsets within the SCS at 0xE000E000 (RP2350 datasheet §3.7.5).
constexpr std::uint32_t iser_offset = 0x100;
constexpr std::uint32_t icer_offset = 0x180;
constexpr std::uint32_t ispr_offset = 0x200;
constexpr std::uint32_t icpr_offset = 0x280;
constexpr std::uint32_t iabr_offset = 0x300;
constexpr std::uint32_t ipr_offset = 0x400;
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

constexpr unsigned irq_words = 2; // ISER0/1 etc. cover IRQ 0-51

// The NVIC's register arrays, and the SCB registers by name, for messages.
struct RegisterArray {
    std::uint32_t offset;
    std::uint32_t count;
    std::string_view name;
};
constexpr RegisterArray register_arrays[] = {
    {iser_offset, irq_words, "NVIC_ISER"}, {icer_offset, irq_words, "NVIC_ICER"}, {ispr_offset, irq_words, "NVIC_ISPR"},
    {icpr_offset, irq_words, "NVIC_ICPR"}, {iabr_offset, irq_words, "NVIC_IABR"},
    {ipr_offset, (SystemControl::irq_count + 3) / 4, "NVIC_IPR"},
};
constexpr RegisterName register_names[] = {
    {cpuid_offset, "CPUID"},       {vtor_offset, "VTOR"},         {aircr_offset, "AIRCR"},
    {scr_offset, "SCR"},           {ccr_offset, "CCR"},           {shcsr_offset, "SHCSR"},
    {cpacr_offset, "CPACR"},       {mpu_type_offset, "MPU_TYPE"}, {sau_ctrl_offset, "SAU_CTRL"},
    {sau_type_offset, "SAU_TYPE"}, {fpccr_offset, "FPCCR"},       {mvfr0_offset, "MVFR0"},
};
constexpr std::uint64_t irq_mask = (1ULL << SystemControl::irq_count) - 1;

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

bool in_bank(std::uint32_t offset, std::uint32_t base) { return offset >= base && offset < base + 4 * irq_words; }
std::uint64_t word_bits(std::uint32_t offset, std::uint32_t base, std::uint32_t bits)
{
    return static_cast<std::uint64_t>(bits) << (32 * ((offset - base) / 4));
}
std::uint32_t read_word(std::uint64_t bits, std::uint32_t offset, std::uint32_t base)
{
    return static_cast<std::uint32_t>((bits >> (32 * ((offset - base) / 4))) & 0xFFFF'FFFF);
}
} // namespace

SystemControl::SystemControl(DeviceHost &host, std::uint32_t vector_table, std::function<bool()> primask,
                             std::function<std::uint64_t()> irq_lines)
    : host_(host), primask_(std::move(primask)), irq_lines_(std::move(irq_lines)), vtor_(vector_table & vtor_tbloff),
      fpccr_(fpccr_reset)
{
}

void SystemControl::sync(std::uint64_t lines)
{
    lines_ = lines & irq_mask;
    const std::uint64_t newly = lines_ & ~pending_;
    pending_ |= lines_;
    if (newly && (scr_ & scr_sevonpend))
        event_ = true;
    if (newly)
        check_taken();
}

void SystemControl::check_taken()
{
    const std::uint64_t taken = pending_ & enabled_;
    if (taken && !primask_())
        host_.guest_fault("NVIC: IRQ " + std::to_string(std::countr_zero(taken)) +
                          " is enabled and pending and would be taken (exception entry is not modelled)");
}

bool SystemControl::wakes_on(std::uint64_t irqs) const
{
    const std::uint64_t newly = irqs & ~pending_;
    return newly && ((scr_ & scr_sevonpend) || (newly & enabled_));
}

bool SystemControl::take_event()
{
    const bool was = event_;
    event_ = false;
    return was;
}

bool SystemControl::fpu_enabled() const { return (cpacr_ & cpacr_cp10_full) == cpacr_cp10_full; }

std::optional<std::uint32_t> SystemControl::read(std::uint32_t offset)
{
    sample_lines();
    return peek(offset);
}

// A line that is high now shows as pending, as the next sample would make it.
std::optional<std::uint32_t> SystemControl::peek(std::uint32_t offset) const
{
    const std::uint64_t pending = pending_ | (irq_lines_() & irq_mask);
    if (in_bank(offset, iser_offset))
        return read_word(enabled_, offset, iser_offset);
    if (in_bank(offset, icer_offset))
        return read_word(enabled_, offset, icer_offset);
    if (in_bank(offset, ispr_offset))
        return read_word(pending, offset, ispr_offset);
    if (in_bank(offset, icpr_offset))
        return read_word(pending, offset, icpr_offset);
    if (in_bank(offset, iabr_offset))
        return 0; // nothing is ever active
    if (offset >= ipr_offset && offset < ipr_offset + 4 * priority_.size())
        return priority_[(offset - ipr_offset) / 4];
    switch (offset) {
    case cpuid_offset: return cpuid_value;
    case vtor_offset: return vtor_;
    case aircr_offset: return aircr_at_entry;
    case scr_offset: return scr_;
    case ccr_offset: return ccr_at_entry;
    case shcsr_offset: return shcsr_at_entry;
    case cpacr_offset: return cpacr_;
    case mpu_type_offset: return mpu_type_value;
    case sau_ctrl_offset: return sau_ctrl_at_entry;
    case sau_type_offset: return sau_type_value;
    case fpccr_offset: return fpccr_;
    case mvfr0_offset: return mvfr0_value;
    default: return std::nullopt;
    }
}

// Lines are sampled on both sides of a write: an enable or a pending clear
// acts on the levels as they are.
bool SystemControl::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    sample_lines();
    const bool modelled = write_register(offset, value, mask);
    sample_lines();
    return modelled;
}

bool SystemControl::write_register(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    const std::uint32_t v = value & mask;
    if (in_bank(offset, iser_offset)) {
        enabled_ |= word_bits(offset, iser_offset, v) & irq_mask;
        check_taken();
        return true;
    }
    if (in_bank(offset, icer_offset)) {
        enabled_ &= ~word_bits(offset, icer_offset, v);
        return true;
    }
    if (in_bank(offset, ispr_offset)) {
        const std::uint64_t set = word_bits(offset, ispr_offset, v) & irq_mask;
        if ((set & ~pending_) && (scr_ & scr_sevonpend))
            event_ = true;
        pending_ |= set;
        check_taken();
        return true;
    }
    if (in_bank(offset, icpr_offset)) {
        // A line still high makes its IRQ pending again at once.
        pending_ &= ~word_bits(offset, icpr_offset, v);
        sync(lines_);
        return true;
    }
    if (in_bank(offset, iabr_offset))
        return true;
    if (offset >= ipr_offset && offset < ipr_offset + 4 * priority_.size()) {
        auto &p = priority_[(offset - ipr_offset) / 4];
        p = masked_update(p, value, mask, 0xFFFF'FFFF);
        return true;
    }
    switch (offset) {
    case vtor_offset: vtor_ = masked_update(vtor_, value, mask, vtor_tbloff); return true;
    case scr_offset: scr_ = masked_update(scr_, value, mask, scr_writable); return true;
    case cpacr_offset: cpacr_ = masked_update(cpacr_, value, mask, cpacr_writable); return true;
    case fpccr_offset: fpccr_ = masked_update(fpccr_, value, mask, fpccr_writable); return true;
    default: return false;
    }
}

std::string SystemControl::register_name(std::uint32_t offset) const
{
    for (const RegisterArray &a : register_arrays)
        if (offset >= a.offset && offset < a.offset + 4 * a.count && offset % 4 == 0)
            return std::string(a.name) + std::to_string((offset - a.offset) / 4);
    return std::string(find_name(register_names, offset));
}

} // namespace veskar::emu
