// The machine as the debugger sees it, with the run's limits kept: a resume
// runs stretch after stretch until the core halts for the debugger or the
// run is over, which the debugger learns as the program's exit.
#pragma once

#include "emulator/debug/debug_target.h"
#include "emulator/run/machine.h"
#include "emulator/run/run_stretches.h"

namespace veskar::emu {

class LimitedTarget final : public debug::DebugTarget {
public:
    LimitedTarget(Machine &machine, RunStretches &run) : machine_(machine), inner_(machine.debug_target()), run_(run) {}

    std::uint32_t read_register(debug::Reg reg) override { return inner_.read_register(reg); }
    void write_register(debug::Reg reg, std::uint32_t value) override { inner_.write_register(reg, value); }
    bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) override { return inner_.read_memory(address, out); }
    bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) override
    {
        return inner_.write_memory(address, bytes);
    }
    std::vector<debug::MemoryRegion> memory_map() const override { return inner_.memory_map(); }
    bool add_breakpoint(std::uint32_t address) override { return inner_.add_breakpoint(address); }
    bool remove_breakpoint(std::uint32_t address) override { return inner_.remove_breakpoint(address); }
    bool add_watchpoint(std::uint32_t address, std::uint32_t length, debug::WatchKind kind) override
    {
        return inner_.add_watchpoint(address, length, kind);
    }
    bool remove_watchpoint(std::uint32_t address, std::uint32_t length, debug::WatchKind kind) override
    {
        return inner_.remove_watchpoint(address, length, kind);
    }
    void reset() override { inner_.reset(); }

    debug::StopEvent resume(debug::Resume how, const std::function<bool()> &interrupt_requested) override;

private:
    Machine &machine_;
    debug::DebugTarget &inner_;
    RunStretches &run_;
};

} // namespace veskar::emu
