/*
 * Keeps a debugger's breakpoints, watchpoints and single steps as engine hooks on the core. Each
 * breakpoint is its own code hook on one address, while update_hooks adds or removes one
 * per-instruction hook and one SRAM access hook as stepping and watchpoints come and go, dropping
 * translated code so the change takes effect. Every hook ends in on_instruction, which checks a
 * pending watch hit, then the end of a step, then a breakpoint, and halts the core before that
 * instruction. arm must run before each debugger run so the step count and the skipped resume
 * breakpoint start fresh.
 */
#include "emulator/core/debug_hooks.h"

#include <unicorn/unicorn.h>

#include "emulator/image/address_map.h"
#include "emulator/core/core.h"

namespace veskar::emu {

namespace {

// sram_end is one past the last byte, as the hook range sram_end - 1 below shows.
constexpr std::uint32_t sram_size = address::sram_end - address::sram_base;

debug::StopEvent stop_event(debug::StopEvent::Kind kind)
{
    debug::StopEvent event;
    event.kind = kind;
    return event;
}

void hook_code(uc_engine *, std::uint64_t address, std::uint32_t, void *user)
{
    static_cast<DebugHooks *>(user)->on_instruction(static_cast<std::uint32_t>(address));
}

void hook_breakpoint(uc_engine *, std::uint64_t address, std::uint32_t, void *user)
{
    static_cast<DebugHooks *>(user)->on_breakpoint(static_cast<std::uint32_t>(address));
}

void hook_ram_access(uc_engine *, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void *user)
{
    static_cast<DebugHooks *>(user)->on_ram_access(static_cast<std::uint32_t>(address), static_cast<unsigned>(size),
                                                   type == UC_MEM_WRITE);
}

} // namespace

bool DebugHooks::add_breakpoint(std::uint32_t address)
{
    // Clearing the Thumb bit makes 0x1001 and 0x1000 the same breakpoint key.
    address &= ~1u;
    // A second add for the same address succeeds without adding a second hook.
    if (breakpoints_.contains(address))
        return true;
    uc_hook hook = 0;
    // Begin and end both equal to the address limit the hook to that one instruction.
    if (uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void *>(hook_breakpoint), this, address, address) != UC_ERR_OK)
        return false;
    breakpoints_[address] = hook;
    // Code translated before the hook existed would not call it.
    uc_ctl_remove_cache(uc_, address, address + 4);
    return true;
}

bool DebugHooks::remove_breakpoint(std::uint32_t address)
{
    address &= ~1u;
    const auto found = breakpoints_.find(address);
    if (found == breakpoints_.end())
        return false;
    uc_hook_del(uc_, found->second);
    breakpoints_.erase(found);
    // Dropping the translation leaves no code that still carries the deleted hook.
    uc_ctl_remove_cache(uc_, address, address + 4);
    return true;
}

bool DebugHooks::add_watchpoint(std::uint32_t address, std::uint32_t length, debug::WatchKind kind)
{
    if (!watches_.add(address, length, kind))
        return false;
    update_hooks();
    return true;
}

bool DebugHooks::remove_watchpoint(std::uint32_t address, std::uint32_t length, debug::WatchKind kind)
{
    if (!watches_.remove(address, length, kind))
        return false;
    update_hooks();
    return true;
}

void DebugHooks::arm(bool step)
{
    stepping_ = step;
    stepped_ = 0;
    skip_breakpoint_at_.reset();
    // Resuming at a breakpoint would stop again at once; the first arrival there is let through.
    if (breakpoints_.contains(core_.resume_pc()))
        skip_breakpoint_at_ = core_.resume_pc();
    watches_.forget_hit();
    update_hooks();
}

bool DebugHooks::take_watch_hit()
{
    std::optional<debug::StopEvent> hit = watches_.take_hit();
    if (!hit)
        return false;
    stop_ = *hit;
    return true;
}

// SRAM accesses are hooked only while some watchpoint covers SRAM.
void DebugHooks::update_hooks()
{
    // Watch hits are reported on the next instruction, so any watchpoint needs the per-instruction
    // hook, as a step does.
    const bool per_instruction = stepping_ || !watches_.empty();
    const bool ram_watched = watches_.covers(address::sram_base, sram_size);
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
        uc_ctl_remove_cache(uc_, address::flash_base, core_.flash_end());
        uc_ctl_remove_cache(uc_, address::sram_base, address::sram_end);
    }
    // Loads that hit the TLB skip memory hooks; stores always take the slow
    // path. Flushing the TLB costs about a second, so only a watch on SRAM
    // reads pays it.
    if (loads_hooked && watches_.watches_reads())
        uc_ctl_flush_tlb(uc_);
}

// While the per-instruction hook is present it looks at breakpoints too.
void DebugHooks::on_breakpoint(std::uint32_t address)
{
    // With the per-instruction hook present, handling the address here too would run
    // on_instruction twice and count a step twice.
    if (!step_hook_)
        on_instruction(address);
}

void DebugHooks::on_instruction(std::uint32_t address)
{
    // Once halted for the debugger, later hooks in the same run are ignored.
    if (core_.stopped_for_debugger())
        return;
    if (std::optional<debug::StopEvent> hit = watches_.take_hit()) {
        core_.halt_before(address, *hit);
        return;
    }
    // The first call (count 0) is the instruction resumed at, which runs; the second halts before
    // the next, so exactly one instruction runs.
    if (stepping_ && stepped_++ == 1) {
        core_.halt_before(address, stop_event(debug::StopEvent::Kind::step));
        return;
    }
    if (breakpoints_.contains(address)) {
        if (skip_breakpoint_at_ == address) {
            // The skip holds for one arrival only, so a loop back to this breakpoint stops.
            skip_breakpoint_at_.reset();
            return;
        }
        core_.halt_before(address, stop_event(debug::StopEvent::Kind::breakpoint));
        return;
    }
    // Passing any other instruction ends the skip.
    skip_breakpoint_at_.reset();
}

} // namespace veskar::emu
