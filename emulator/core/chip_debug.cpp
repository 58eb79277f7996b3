// The chip as a debugger sees it: registers through Unicorn, memory without
// side effects, and breakpoints, watchpoints and steps as hooks. Nothing is
// ever written into the image.

#include <algorithm>

#include "emulator/bus/address_map.h"
#include "emulator/core/chip.h"

namespace veskar::emu {

namespace {

using gdb::Reg;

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

bool overlaps(std::uint32_t a, std::uint32_t a_length, std::uint32_t b, std::uint32_t b_length)
{
    return std::uint64_t{a} < std::uint64_t{b} + b_length && std::uint64_t{b} < std::uint64_t{a} + a_length;
}

bool watches(gdb::WatchKind kind, bool write)
{
    return kind == gdb::WatchKind::access || (kind == gdb::WatchKind::write) == write;
}

constexpr std::uint32_t sram_size = address::sram_end - address::sram_base;

gdb::StopEvent stop_event(gdb::StopEvent::Kind kind)
{
    gdb::StopEvent event;
    event.kind = kind;
    return event;
}

} // namespace

std::uint32_t Chip::read_register(Reg reg) const
{
    if (reg == Reg::pc)
        return resume_pc_; // where the core goes on
    std::uint32_t value = 0;
    uc_reg_read(uc_, unicorn_register(reg), &value);
    return value;
}

void Chip::write_register(Reg reg, std::uint32_t value)
{
    if (reg == Reg::pc) {
        resume_pc_ = value & ~1u;
        fault_.reset();
    }
    uc_reg_write(uc_, unicorn_register(reg), &value);
}

// The register block that answers at `address`, and the offset within it.
const MappedBlock *Chip::mapped_at(std::uint32_t address, std::uint32_t &offset) const
{
    for (const auto &window : windows_) {
        const std::uint32_t from = window->slots.front()->base;
        const std::uint64_t span = std::uint64_t{window->slots.size()} << window->slot_shift;
        if (address >= from && address - from < span) {
            const MappedBlock *port = window->slots[(address - from) >> window->slot_shift];
            offset = (address - from) & ((1u << window->slot_shift) - 1);
            return port;
        }
    }
    return nullptr;
}

bool Chip::debug_read(std::uint32_t address, std::span<std::uint8_t> out) const
{
    const std::uint64_t end = std::uint64_t{address} + out.size();
    const bool in_flash = address >= address::flash_base && end <= std::uint64_t{address::flash_base} + address::flash_size;
    const bool in_sram = address >= address::sram_base && end <= address::sram_end;
    if (in_flash || in_sram)
        return out.empty() || uc_mem_read(uc_, address, out.data(), out.size()) == UC_ERR_OK;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(i);
        std::uint32_t offset = 0;
        const MappedBlock *port = mapped_at(at, offset);
        if (!port || !port->block)
            return false;
        const std::uint32_t reg = (port->access == BusAccess::io ? offset & address::register_mask : offset) & ~3u;
        const std::optional<std::uint32_t> value = port->block->peek(reg);
        if (!value)
            return false;
        out[i] = static_cast<std::uint8_t>(*value >> ((at & 3) * 8));
    }
    return true;
}

bool Chip::debug_write(std::uint32_t address, std::span<const std::uint8_t> bytes)
{
    const std::uint64_t end = std::uint64_t{address} + bytes.size();
    if (address >= address::sram_base && end <= address::sram_end)
        return bytes.empty() || uc_mem_write(uc_, address, bytes.data(), bytes.size()) == UC_ERR_OK;
    // Whole aligned words go through the bus as one write, anything else
    // byte by byte, as the core would write them.
    for (std::size_t i = 0; i < bytes.size();) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(i);
        std::uint32_t offset = 0;
        const MappedBlock *port = mapped_at(at, offset);
        if (!port || !port->block)
            return false;
        const bool word = (at & 3) == 0 && bytes.size() - i >= 4;
        std::uint32_t value = bytes[i];
        if (word)
            value |= std::uint32_t{bytes[i + 1]} << 8 | std::uint32_t{bytes[i + 2]} << 16 | std::uint32_t{bytes[i + 3]} << 24;
        // A register the model does not know is refused, not a guest fault.
        const bool had_fault = fault_.has_value();
        bus_write(*port, offset, word ? 4 : 1, value);
        if (!had_fault && fault_) {
            fault_.reset();
            stop_ = CoreStop::none;
            return false;
        }
        i += word ? 4 : 1;
    }
    return true;
}

std::vector<gdb::MemoryRegion> Chip::memory_regions() const
{
    // RP2350 datasheet §2.2: the boot ROM is not modelled, so not listed.
    constexpr std::uint32_t flash_erase_block = 4096;
    std::vector<gdb::MemoryRegion> regions{
        {address::flash_base, address::flash_size, gdb::MemoryKind::flash, flash_erase_block},
        {address::sram_base, sram_size, gdb::MemoryKind::ram, 0},
    };
    for (const auto &window : windows_) {
        const std::uint32_t from = window->slots.front()->base;
        regions.push_back({from, static_cast<std::uint32_t>(window->slots.size() << window->slot_shift), gdb::MemoryKind::io, 0});
    }
    return regions;
}

// --- Breakpoints, watchpoints, steps ---------------------------------------

bool Chip::add_breakpoint(std::uint32_t address)
{
    address &= ~1u;
    if (breakpoints_.contains(address))
        return true;
    uc_hook hook = 0;
    if (uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(hook_breakpoint), this, address, address) != UC_ERR_OK)
        return false;
    breakpoints_[address] = hook;
    // Code translated before the hook existed would not call it.
    uc_ctl_remove_cache(uc_, address, address + 4);
    return true;
}

bool Chip::remove_breakpoint(std::uint32_t address)
{
    address &= ~1u;
    const auto found = breakpoints_.find(address);
    if (found == breakpoints_.end())
        return false;
    uc_hook_del(uc_, found->second);
    breakpoints_.erase(found);
    uc_ctl_remove_cache(uc_, address, address + 4);
    return true;
}

bool Chip::add_watchpoint(std::uint32_t address, std::uint32_t length, gdb::WatchKind kind)
{
    if (length == 0)
        return false;
    const Watch watch{address, length, kind};
    if (std::find(watches_.begin(), watches_.end(), watch) == watches_.end())
        watches_.push_back(watch);
    update_debug_hooks();
    return true;
}

bool Chip::remove_watchpoint(std::uint32_t address, std::uint32_t length, gdb::WatchKind kind)
{
    const auto found = std::find(watches_.begin(), watches_.end(), Watch{address, length, kind});
    if (found == watches_.end())
        return false;
    watches_.erase(found);
    update_debug_hooks();
    return true;
}

void Chip::arm_debug(bool step)
{
    stepping_ = step;
    stepped_ = 0;
    skip_breakpoint_at_.reset();
    if (breakpoints_.contains(resume_pc_))
        skip_breakpoint_at_ = resume_pc_;
    watch_hit_.reset();
    update_debug_hooks();
}

// The per-instruction hook exists only while something needs it (a step, a
// watchpoint): it slows the core down several times. SRAM accesses are
// hooked only while some watchpoint covers SRAM.
void Chip::update_debug_hooks()
{
    const bool per_instruction = stepping_ || !watches_.empty();
    const bool ram_watched = std::any_of(watches_.begin(), watches_.end(), [](const Watch &w) {
        return overlaps(w.address, w.length, address::sram_base, sram_size);
    });
    bool changed = false;
    if (per_instruction && !step_hook_) {
        uc_hook_add(uc_, &step_hook_, UC_HOOK_CODE, reinterpret_cast<void *>(hook_code), this, 1, 0);
        changed = true;
    } else if (!per_instruction && step_hook_) {
        uc_hook_del(uc_, step_hook_);
        step_hook_ = 0;
        changed = true;
    }
    bool loads_hooked = false;
    if (ram_watched && !ram_watch_hook_) {
        uc_hook_add(uc_, &ram_watch_hook_, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(hook_ram_access),
                    this, address::sram_base, address::sram_end - 1);
        changed = loads_hooked = true;
    } else if (!ram_watched && ram_watch_hook_) {
        uc_hook_del(uc_, ram_watch_hook_);
        ram_watch_hook_ = 0;
        changed = true;
    }
    // Code translated before the hooks changed keeps the old ones: drop
    // what was translated from the image and from SRAM.
    if (changed) {
        uc_ctl_remove_cache(uc_, address::flash_base, address::flash_base + static_cast<std::uint32_t>(flash_.size()));
        uc_ctl_remove_cache(uc_, address::sram_base, address::sram_end);
    }
    // Loads that hit the TLB skip memory hooks; stores always take the slow
    // path. Flushing the TLB costs about a second, so only a watch on SRAM
    // reads pays it.
    if (loads_hooked && std::any_of(watches_.begin(), watches_.end(), [](const Watch &w) { return w.kind != gdb::WatchKind::write; }))
        uc_ctl_flush_tlb(uc_);
}

void Chip::hook_code(uc_engine *, std::uint64_t address, std::uint32_t, void *user)
{
    static_cast<Chip *>(user)->on_instruction(static_cast<std::uint32_t>(address));
}

// While the per-instruction hook is present it looks at breakpoints too.
void Chip::hook_breakpoint(uc_engine *, std::uint64_t address, std::uint32_t, void *user)
{
    auto &chip = *static_cast<Chip *>(user);
    if (!chip.step_hook_)
        chip.on_instruction(static_cast<std::uint32_t>(address));
}

void Chip::hook_ram_access(uc_engine *, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void *user)
{
    static_cast<Chip *>(user)->watched_access(static_cast<std::uint32_t>(address), static_cast<unsigned>(size),
                                              type == UC_MEM_WRITE);
}

void Chip::watched_access(std::uint32_t address, unsigned size, bool write)
{
    if (watch_hit_)
        return;
    for (const Watch &w : watches_) {
        if (watches(w.kind, write) && overlaps(w.address, w.length, address, size)) {
            gdb::StopEvent event;
            event.kind = gdb::StopEvent::Kind::watchpoint;
            event.watch_address = std::max(address, w.address);
            event.watch_kind = w.kind;
            watch_hit_ = event;
            return;
        }
    }
}

// Called before the instruction at `address` runs.
void Chip::on_instruction(std::uint32_t address)
{
    if (stop_ == CoreStop::debug)
        return;
    if (watch_hit_) {
        gdb::StopEvent event = *watch_hit_;
        watch_hit_.reset();
        halt_before(address, event);
        return;
    }
    if (stepping_) {
        if (stepped_++ == 1) {
            halt_before(address, stop_event(gdb::StopEvent::Kind::step));
            return;
        }
    }
    if (breakpoints_.contains(address)) {
        if (skip_breakpoint_at_ == address) {
            skip_breakpoint_at_.reset();
            return;
        }
        halt_before(address, stop_event(gdb::StopEvent::Kind::breakpoint));
        return;
    }
    skip_breakpoint_at_.reset();
}

// Stops the core before `address`. The block hook counted the whole block
// as it began: the part from `address` on has not run.
void Chip::halt_before(std::uint32_t address, gdb::StopEvent event)
{
    if (address >= block_start_ && address < block_end_) {
        std::uint64_t cycles = 0;
        instructions_ -= instructions_between(address, block_end_, &cycles);
        clock_.remove_cycles(cycles);
    }
    block_end_ = address;
    last_block_end_ = address; // resuming there is no branch
    resume_pc_ = address;
    debug_stop_ = std::move(event);
    stop_ = CoreStop::debug;
    uc_emu_stop(uc_);
}

} // namespace veskar::emu
