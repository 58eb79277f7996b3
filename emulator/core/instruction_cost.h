// What one Thumb instruction costs the Cortex-M33 in clk_sys cycles, from its
// encoding alone, with zero-wait-state memory. What depends on the run is
// added elsewhere: a taken branch's pipeline refill, APB wait states, XIP
// cache misses.
//
// Arm publishes no instruction timing table for the Cortex-M33. The figures
// below are Arm's published ones for the Cortex-M4 (Cortex-M4 TRM, "Processor
// instructions" and "FPU instruction set" tables; same Armv7E-M/Armv8-M
// Mainline instruction set and single-precision FPU), except where Arm's own
// descriptions of the M33 pipeline say it does better:
// - single loads and stores: 1 cycle, not the M4's 2 (the M33 starts address
//   generation in its second pipeline stage, so a load does not stall the
//   next instruction);
// - multiplies, long multiplies and multiply-accumulates: 1 cycle (Arm lists
//   single-cycle 32-bit MAC among the M33's features).
// Data-dependent cases get one fixed figure so a block's cost can be worked
// out once: a divide costs 7 cycles, the middle of the M4's 2-12.
#pragma once

#include <cstdint>

namespace veskar::emu {

// True when `first` is the first half-word of a 32-bit Thumb instruction
// (Armv8-M ARM §A5.1: bits 15:11 of 0b11101, 0b11110 or 0b11111).
constexpr bool is_thumb32(std::uint16_t first) { return (first >> 11) >= 0b11101; }

// Cycles of the instruction whose half-words are `first` and `second`
// (`second` is ignored for a 16-bit instruction), a branch counted as not
// taken.
unsigned instruction_cycles(std::uint16_t first, std::uint16_t second);

// The extra cycles a taken branch costs: the M33 resolves branches in its
// second stage, so one fetch is lost (Arm's M33 pipeline description; two
// cycles for a taken branch, as measured on Cortex-M33 parts).
constexpr unsigned taken_branch_penalty = 1;

} // namespace veskar::emu
