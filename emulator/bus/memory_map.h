// The chip's address map as one table: where each register block answers,
// which RESETS bit holds it, and how the bus treats accesses to it. The bus
// windows and RESETS' attachments are both built from it.
#pragma once

#include <cstdint>
#include <optional>

#include "emulator/bus/register_block.h"

namespace veskar::emu {

// How the bus presents a block's registers.
enum class BusAccess {
    // APB/AHB (RP2350 datasheet §2.1.3, §2.1.5): XOR/SET/CLR aliases at
    // +0x1000/+0x2000/+0x3000; a narrow write is a full write of the value
    // copied across all lanes.
    io,
    // SIO (§3.1.11): no aliases (it has its own SET/CLR/XOR registers);
    // narrow writes copied across lanes as on APB.
    sio,
    // The Arm PPB: no aliases; narrow writes honour their byte lanes.
    ppb,
};

struct MappedBlock {
    std::uint32_t base = 0;
    RegisterBlock *block = nullptr;        // null: nothing modelled here
    std::optional<unsigned> reset_bit;     // the RESETS bit that holds it
    BusAccess access = BusAccess::io;
};

// A stretch of address space mapped into the core as one region and split
// into equal slots, one register block each.
struct BusWindow {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    unsigned slot_shift = 0;
};

} // namespace veskar::emu
