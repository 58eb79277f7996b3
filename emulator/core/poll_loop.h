// Recognising a loop that only polls one GPIO input register and counts
// down, so the machine can run many of its iterations at once and still end
// up exactly where iterating would have left it.
//
// The loop is found by interpreting it: from the loop head with the core's
// registers, two iterations are run here on a small subset of Thumb (the
// loads, shifts, masks, compares, moves, subtracts and branches such a loop
// is made of). It qualifies when both iterations take the same path back to
// the head, read the input register exactly once, touch no other memory,
// and differ only in one register that a SUBS #1 right before the back
// branch counts down. Every later iteration that reads the same input value
// then does the same, so k of them leave the core as one does, with that
// counter k lower.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace veskar::emu {

struct CoreRegisters {
    std::array<std::uint32_t, 16> r{}; // r0-r15; r15 is the PC
    std::uint32_t apsr = 0;            // N, Z, C, V in bits 31:28
    bool operator==(const CoreRegisters &) const = default;
};

struct PollLoop {
    unsigned counter = 0;       // the register counted down by one per iteration
    unsigned instructions = 0;  // per iteration
    unsigned cycles = 0;        // per iteration: instruction costs and taken-branch refills
    CoreRegisters after_one;    // the registers back at the head after one iteration
    // What an iteration depends on (registers read before written, bit n for
    // rn, and flags read before set) and the registers it writes. Another
    // entry with equal live-in registers and flags and the same input value
    // runs the same iterations.
    std::uint32_t live_in = 0;
    std::uint32_t written = 0;
    std::uint32_t flags_live_in = 0;
    std::uint32_t flags_written = 0;
    std::uint32_t lowest = 0, highest = 0; // the code the iteration runs, for the cache check
};

using HalfwordReader = std::function<std::uint16_t(std::uint32_t address)>;

// `head`: the address the core is about to run (regs.r[15]); `input` the
// address of the input register and `value` what it reads now. Nothing when
// the code there is not such a loop, or the loop would leave in its first
// two iterations.
// `reads_elsewhere` (if given) is set when the code loads from another
// address than `input`: it polls something else and never qualifies.
std::optional<PollLoop> recognise_poll_loop(const HalfwordReader &code, const CoreRegisters &regs,
                                            std::uint32_t input, std::uint32_t value, bool *reads_elsewhere = nullptr);

// Whether a code block could start such a loop: every instruction in the
// subset and one of them a load. Decided once per block, so the core reads
// its registers only where a loop may be.
bool may_start_poll_loop(const HalfwordReader &code, std::uint32_t address, std::uint32_t size);

} // namespace veskar::emu
