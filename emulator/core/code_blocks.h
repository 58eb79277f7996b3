// What each translated code block costs, worked out on its first run and
// kept: its instructions, their cycles with zero-wait-state memory (branches
// not taken), whether it uses the FPU and whether it may start a GPIO
// polling loop.
#pragma once

#include <cstdint>
#include <vector>

#include "emulator/devices/xip_flash.h"
#include "emulator/core/poll_loop.h"

namespace veskar::emu {

struct CodeBlock {
    FlashCode code{UINT32_MAX, 0};
    std::uint32_t count = 0;  // instructions
    std::uint32_t cycles = 0;
    bool floating_point = false;
    bool may_poll = false;
    bool in_flash = false; // fetched through the XIP cache
    // The registers (bit n for rn) that the GPIO polling loops proven to
    // start here read or write; 0 while none is known.
    std::uint16_t poll_registers = 0;
};

class CodeBlocks {
public:
    explicit CodeBlocks(HalfwordReader code) : code_(std::move(code)), entries_(entries) {}

    // The block's costs, worked out on its first run; a direct-mapped table
    // on the address, so the hook that asks before every block finds it in
    // a compare.
    CodeBlock &at(std::uint32_t address, std::uint32_t size)
    {
        CodeBlock &entry = entries_[(address >> 1) & (entries - 1)];
        if (entry.code.address == address && entry.code.size == size) [[likely]]
            return entry;
        return fill(entry, address, size);
    }
    // Instructions in [from, to), by their Thumb lengths, and their cycles.
    std::uint32_t instructions_between(std::uint32_t from, std::uint32_t to, std::uint64_t *cycles = nullptr) const;
    const HalfwordReader &code() const { return code_; }

private:
    CodeBlock &fill(CodeBlock &entry, std::uint32_t address, std::uint32_t size);

    static constexpr std::size_t entries = 1u << 13;
    HalfwordReader code_;
    std::vector<CodeBlock> entries_;
};

} // namespace veskar::emu
