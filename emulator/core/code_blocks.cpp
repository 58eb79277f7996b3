/*
 * Costs one code block on first use by walking its half-words through the core's reader, stepping
 * 2 or 4 bytes as is_thumb32 decides, to count its instructions and cycles, flag FPU use and ask
 * whether it may start a polling loop. instructions_between costs a sub-range the same way, so
 * halt_before can take back the part of a block that did not run.
 */
#include "emulator/core/code_blocks.h"

#include "emulator/image/address_map.h"
#include "emulator/core/instruction_cost.h"

namespace veskar::emu {

namespace {

// Coprocessor instructions: first half-word 111x 11xx xxxx xxxx; CP10 and
// CP11 (bits 11:9 of the second half-word 101) are the FPU.
constexpr std::uint16_t coprocessor_mask = 0xEC00;
constexpr std::uint16_t fp_coprocessor_mask = 0xE;
// Bits 11:9 are tested with bit 8 dropped, so CP10 and CP11 both match: second 0x0B00 gives (0x0B
// & 0xE) == 0xA.
constexpr std::uint16_t fp_coprocessor = 0xA;

} // namespace

CodeBlock &CodeBlocks::fill(CodeBlock &entry, std::uint32_t address, std::uint32_t size)
{
    entry = CodeBlock{FlashCode{address, size}};
    // The subtraction comes after the lower bound check, so it cannot wrap.
    entry.in_flash = address >= address::flash_base && address - address::flash_base < address::flash_size;
    for (std::uint32_t at = 0; at < size; ++entry.count) {
        const std::uint16_t first = code_(address + at);
        std::uint16_t second = 0;
        if (is_thumb32(first)) {
            second = code_(address + at + 2);
            if ((first & coprocessor_mask) == coprocessor_mask && ((second >> 8) & fp_coprocessor_mask) == fp_coprocessor)
                entry.floating_point = true;
            at += 4;
        } else {
            at += 2;
        }
        entry.cycles += instruction_cycles(first, second);
    }
    entry.may_poll = may_start_poll_loop(code_, address, size);
    return entry;
}

std::uint32_t CodeBlocks::instructions_between(std::uint32_t from, std::uint32_t to, std::uint64_t *cycles) const
{
    std::uint32_t count = 0;
    std::uint64_t sum = 0;
    // With to <= from the count and cycles are 0.
    for (std::uint32_t at = from; at < to; ++count) {
        const std::uint16_t first = code_(at);
        const std::uint16_t second = is_thumb32(first) ? code_(at + 2) : 0;
        sum += instruction_cycles(first, second);
        at += is_thumb32(first) ? 4 : 2;
    }
    if (cycles)
        *cycles = sum;
    return count;
}

} // namespace veskar::emu
