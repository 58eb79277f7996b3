#include "emulator/core/instruction_cost.h"

#include <bit>

namespace veskar::emu {

namespace {

// Cortex-M4 TRM figures, adjusted for the M33 as the header says.
constexpr unsigned multiple_transfer_base = 1; // LDM/STM/PUSH/POP: 1 + registers
constexpr unsigned divide_cycles = 7;          // SDIV/UDIV: 2-12, data dependent
constexpr unsigned dual_transfer_cycles = 2;   // LDRD/STRD: one cycle a word
constexpr unsigned table_branch_cycles = 2;    // TBB/TBH: the load, then the branch
constexpr unsigned fp_multiply_accumulate_cycles = 3; // VMLA/VMLS/VNMLA/VNMLS/VFMA/VFMS/VFNMA/VFNMS
constexpr unsigned fp_divide_cycles = 14;      // VDIV, VSQRT

unsigned registers(std::uint32_t list) { return static_cast<unsigned>(std::popcount(list)); }

unsigned thumb16_cycles(std::uint16_t op)
{
    // Armv8-M ARM §A5.2 encodings.
    if ((op & 0xFE00) == 0xB400) // PUSH {list, lr}
        return multiple_transfer_base + registers(op & 0x1FF);
    if ((op & 0xFE00) == 0xBC00) // POP {list, pc}
        return multiple_transfer_base + registers(op & 0x1FF);
    if ((op & 0xF000) == 0xC000) // LDM/STM Rn!, {list}
        return multiple_transfer_base + registers(op & 0xFF);
    return 1;
}

unsigned fp_data_processing_cycles(std::uint16_t first, std::uint16_t second)
{
    // VFP data processing (Armv8-M ARM §A5.8): opc1 in first[7,5,4], opc2 in
    // first[3:0], opc3 in second[7:6].
    switch (first & 0xB0) {
    case 0x00: // VMLA/VMLS
    case 0x10: // VNMLA/VNMLS
    case 0x90: // VFNMA/VFNMS
    case 0xA0: // VFMA/VFMS
        return fp_multiply_accumulate_cycles;
    case 0x80: // VDIV
        return fp_divide_cycles;
    case 0xB0: // VSQRT is opc2 0001, opc3 11; the rest (VMOV, VABS, VNEG, VCMP, VCVT) take 1
        return ((first & 0xF) == 0x1 && (second & 0xC0) == 0xC0) ? fp_divide_cycles : 1;
    default: // VMUL/VNMUL, VADD/VSUB
        return 1;
    }
}

unsigned thumb32_cycles(std::uint16_t first, std::uint16_t second)
{
    // Load/store multiple (Armv8-M ARM §A5.3.5): 1110 100 op 0 W L Rn with op
    // 01 (increment after) or 10 (decrement before); PUSH.W/POP.W included.
    if ((first & 0xFE40) == 0xE800) {
        const unsigned op = (first >> 7) & 0x3;
        if (op == 1 || op == 2)
            return multiple_transfer_base + registers(second);
        return 1;
    }
    // Load/store dual, exclusive, table branch (§A5.3.6).
    if ((first & 0xFE40) == 0xE840) {
        if ((first & 0xFFF0) == 0xE8D0 && (second & 0xFFE0) == 0xF000)
            return table_branch_cycles;
        const bool pre = first & 0x0100, writeback = first & 0x0020;
        return (pre || writeback) ? dual_transfer_cycles : 1;
    }
    // Long multiply and divide (§A5.3.17): SDIV 0xFB9x, UDIV 0xFBBx.
    if ((first & 0xFFF0) == 0xFB90 || (first & 0xFFF0) == 0xFBB0)
        return divide_cycles;
    // Coprocessor space for CP10/CP11 (the FPU): second[11:9] = 101.
    if ((first & 0xEC00) == 0xEC00 && ((second >> 9) & 0x7) == 0x5) {
        if ((first & 0xFF00) == 0xEE00 && !(second & 0x10))
            return fp_data_processing_cycles(first, second);
        // Extension register load/store (§A5.7): VLDM/VSTM/VPUSH/VPOP move
        // imm8 words; VLDR/VSTR (P = 1, W = 0) and 64-bit VMOVs one.
        if ((first & 0xFE00) == 0xEC00) {
            const bool pre = first & 0x0100, up = first & 0x0080, writeback = first & 0x0020;
            const bool single = pre && !writeback;
            const bool core_transfer = !pre && !up && !writeback;
            if (!single && !core_transfer)
                return multiple_transfer_base + (second & 0xFF);
        }
        return 1;
    }
    return 1;
}

} // namespace

unsigned instruction_cycles(std::uint16_t first, std::uint16_t second)
{
    return is_thumb32(first) ? thumb32_cycles(first, second) : thumb16_cycles(first);
}

} // namespace veskar::emu
