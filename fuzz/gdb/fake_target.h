// A DebugTarget without a machine behind it, for the GDB server's tests and
// fuzzer: registers and two memory regions in arrays, breakpoints and
// watchpoints in lists, and stops taken from a script.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <tuple>
#include <vector>

#include "emulator/debug/debug_target.h"

namespace veskar::emu::gdb {

class FakeTarget final : public debug::DebugTarget {
public:
    static constexpr std::uint32_t flash_base = 0x10000000;
    static constexpr std::uint32_t ram_base = 0x20000000;
    static constexpr std::uint32_t region_size = 0x1000;
    // A run without a scripted stop and without points asks the debugger
    // this many times whether to stop, then reports the guest as stuck.
    static constexpr int interrupt_polls = 50;
    // Few enough that running out is reachable.
    static constexpr std::size_t max_breakpoints = 4;
    static constexpr std::size_t max_watchpoints = 2;

    FakeTarget();

    std::uint32_t read_register(debug::Reg reg) override;
    void write_register(debug::Reg reg, std::uint32_t value) override;
    bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) override;
    bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) override;
    std::vector<debug::MemoryRegion> memory_map() const override;
    bool add_breakpoint(std::uint32_t address) override;
    bool remove_breakpoint(std::uint32_t address) override;
    bool add_watchpoint(std::uint32_t address, std::uint32_t length, debug::WatchKind kind) override;
    bool remove_watchpoint(std::uint32_t address, std::uint32_t length, debug::WatchKind kind) override;
    debug::StopEvent resume(debug::Resume how, const std::function<bool()> &interrupt_requested) override;
    void reset() override;

    std::array<std::uint32_t, static_cast<unsigned>(debug::Reg::count)> registers{};
    std::vector<std::uint8_t> flash;
    std::vector<std::uint8_t> ram;
    std::vector<std::uint32_t> breakpoints;
    std::vector<std::tuple<std::uint32_t, std::uint32_t, debug::WatchKind>> watchpoints;
    // Consumed one per run before anything else.
    std::deque<debug::StopEvent> script;
    int resets = 0;
    int runs = 0;
    int steps = 0;

private:
    std::uint8_t *byte_at(std::uint32_t address, bool for_write);
};

} // namespace veskar::emu::gdb
