// What the guest did that stopped the run, and where.
#pragma once

#include <cstdint>
#include <string>

namespace veskar::emu {

struct GuestFault {
    std::string message;
    std::uint32_t pc = 0;
    // Non-zero when the fault arose inside a code block (a register access,
    // say): Unicorn knows the PC only at block starts, so `pc` is the
    // block's first instruction and the culprit lies before `block_end`.
    std::uint32_t block_end = 0;
};

} // namespace veskar::emu
