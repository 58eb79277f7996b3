// The core as a debugger sees it: registers through Unicorn, memory without
// side effects. Breakpoints, watchpoints and steps are the debug hooks'.

#include <unicorn/unicorn.h>

#include "emulator/image/address_map.h"
#include "emulator/core/core.h"

namespace veskar::emu {

namespace {

using debug::Reg;

// Unicorn's register for each debugger register before s0.
constexpr int core_registers[] = {
    UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_XPSR, UC_ARM_REG_MSP, UC_ARM_REG_PSP,
};
static_assert(std::size(core_registers) == static_cast<unsigned>(Reg::s0));

int unicorn_register(Reg reg)
{
    const auto n = static_cast<unsigned>(reg);
    if (n < static_cast<unsigned>(Reg::s0))
        return core_registers[n];
    if (reg == Reg::fpscr)
        return UC_ARM_REG_FPSCR;
    return UC_ARM_REG_S0 + static_cast<int>(n - static_cast<unsigned>(Reg::s0));
}

constexpr std::uint32_t sram_size = address::sram_end - address::sram_base;

} // namespace

std::uint32_t Core::read_register(Reg reg) const
{
    if (reg == Reg::pc)
        return resume_pc_; // where the core goes on
    std::uint32_t value = 0;
    uc_reg_read(uc_, unicorn_register(reg), &value);
    return value;
}

void Core::write_register(Reg reg, std::uint32_t value)
{
    if (reg == Reg::pc) {
        resume_pc_ = value & ~1u;
        fault_.reset();
    }
    uc_reg_write(uc_, unicorn_register(reg), &value);
}

bool Core::debug_read(std::uint32_t address, std::span<std::uint8_t> out) const
{
    const std::uint64_t end = std::uint64_t{address} + out.size();
    const bool in_flash = address >= address::flash_base && end <= std::uint64_t{address::flash_base} + address::flash_size;
    const bool in_sram = address >= address::sram_base && end <= address::sram_end;
    if (in_flash || in_sram)
        return out.empty() || uc_mem_read(uc_, address, out.data(), out.size()) == UC_ERR_OK;
    return context_.bus.peek(address, out);
}

bool Core::debug_write(std::uint32_t address, std::span<const std::uint8_t> bytes)
{
    const std::uint64_t end = std::uint64_t{address} + bytes.size();
    if (address >= address::sram_base && end <= address::sram_end)
        return bytes.empty() || uc_mem_write(uc_, address, bytes.data(), bytes.size()) == UC_ERR_OK;
    // Whole aligned words go through the bus as one write, anything else
    // byte by byte, as the core would write them.
    for (std::size_t i = 0; i < bytes.size();) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(i);
        std::uint32_t offset = 0;
        const MappedBlock *port = context_.bus.mapped_at(at, offset);
        if (!port || !port->block)
            return false;
        const bool word = (at & 3) == 0 && bytes.size() - i >= 4;
        std::uint32_t value = bytes[i];
        if (word)
            value |= std::uint32_t{bytes[i + 1]} << 8 | std::uint32_t{bytes[i + 2]} << 16 | std::uint32_t{bytes[i + 3]} << 24;
        // A register the model does not know is refused, not a guest fault.
        const bool had_fault = fault_.has_value();
        context_.bus.write(*port, offset, word ? 4 : 1, value);
        if (!had_fault && fault_) {
            fault_.reset();
            stop_ = CoreStop::none;
            return false;
        }
        i += word ? 4 : 1;
    }
    return true;
}

std::vector<debug::MemoryRegion> Core::memory_regions() const
{
    // RP2350 datasheet §2.2: the boot ROM is not modelled, so not listed.
    constexpr std::uint32_t flash_erase_block = 4096;
    std::vector<debug::MemoryRegion> regions{
        {address::flash_base, address::flash_size, debug::MemoryKind::flash, flash_erase_block},
        {address::sram_base, sram_size, debug::MemoryKind::ram, 0},
    };
    for (const debug::MemoryRegion &io : context_.bus.regions())
        regions.push_back(io);
    return regions;
}

} // namespace veskar::emu
