// A debugger's breakpoints, watchpoints and steps, kept inside the emulator
// as Unicorn hooks: the image is never patched. The per-instruction hook
// exists only while something needs it (a step, a watchpoint), since it
// slows the core down several times.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "emulator/bus/watchpoints.h"
#include "emulator/debug/debug_target.h"

struct uc_struct;

namespace veskar::emu {

class Core;

class DebugHooks {
public:
    DebugHooks(Core &core, Watchpoints &watches) : core_(core), watches_(watches) {}
    DebugHooks(const DebugHooks &) = delete;
    DebugHooks &operator=(const DebugHooks &) = delete;
    // Once the core's engine exists.
    void attach(uc_struct *uc) { uc_ = uc; }

    bool add_breakpoint(std::uint32_t address);
    bool remove_breakpoint(std::uint32_t address);
    bool add_watchpoint(std::uint32_t address, std::uint32_t length, debug::WatchKind kind);
    bool remove_watchpoint(std::uint32_t address, std::uint32_t length, debug::WatchKind kind);
    // Before the core runs for a debugger: `step` stops it after one
    // instruction; a breakpoint on the instruction it resumes at does not
    // stop it again.
    void arm(bool step);
    // Under a debugger every instruction is one the user may stop in.
    bool active() const { return stepping_ || !breakpoints_.empty() || !watches_.empty(); }

    // Why the core stopped for the debugger.
    const debug::StopEvent &stop() const { return stop_; }
    void stopped(debug::StopEvent event) { stop_ = std::move(event); }
    // A watched access by the last instruction before the core stopped for
    // something else: that instruction is done, the stop is the debugger's.
    bool take_watch_hit();

    // Called before the instruction at `address` runs (hooks).
    void on_instruction(std::uint32_t address);
    void on_breakpoint(std::uint32_t address);
    void on_ram_access(std::uint32_t address, unsigned size, bool write) { watches_.access(address, size, write); }

private:
    void update_hooks();

    Core &core_;
    Watchpoints &watches_;
    uc_struct *uc_ = nullptr;
    std::map<std::uint32_t, std::size_t> breakpoints_; // a code hook on each address
    std::size_t step_hook_ = 0;      // every instruction: steps, and stops after watched accesses
    std::size_t ram_watch_hook_ = 0; // SRAM reads and writes
    bool stepping_ = false;
    unsigned stepped_ = 0;
    std::optional<std::uint32_t> skip_breakpoint_at_;
    debug::StopEvent stop_;
};

} // namespace veskar::emu
