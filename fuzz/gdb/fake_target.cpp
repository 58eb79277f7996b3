#include "fake_target.h"

#include <algorithm>

namespace veskar::emu::gdb {

namespace {

constexpr std::uint32_t thumb_instruction = 2;

} // namespace

FakeTarget::FakeTarget() : flash(region_size), ram(region_size)
{
    reset();
    resets = 0;
}

std::uint32_t FakeTarget::read_register(debug::Reg reg)
{
    const auto index = static_cast<unsigned>(reg);
    return index < registers.size() ? registers[index] : 0;
}

void FakeTarget::write_register(debug::Reg reg, std::uint32_t value)
{
    const auto index = static_cast<unsigned>(reg);
    if (index < registers.size())
        registers[index] = value;
}

std::uint8_t *FakeTarget::byte_at(std::uint32_t address, bool for_write)
{
    if (address - ram_base < region_size)
        return &ram[address - ram_base];
    if (!for_write && address - flash_base < region_size)
        return &flash[address - flash_base];
    return nullptr;
}

bool FakeTarget::read_memory(std::uint32_t address, std::span<std::uint8_t> out)
{
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint8_t *byte = byte_at(static_cast<std::uint32_t>(address + i), false);
        if (!byte)
            return false;
        out[i] = *byte;
    }
    return true;
}

bool FakeTarget::write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes)
{
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!byte_at(static_cast<std::uint32_t>(address + i), true))
            return false;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i)
        *byte_at(static_cast<std::uint32_t>(address + i), true) = bytes[i];
    return true;
}

std::vector<debug::MemoryRegion> FakeTarget::memory_map() const
{
    return {{flash_base, region_size, debug::MemoryKind::flash, 0x1000}, {ram_base, region_size, debug::MemoryKind::ram, 0}};
}

bool FakeTarget::add_breakpoint(std::uint32_t address)
{
    if (breakpoints.size() >= max_breakpoints)
        return false;
    breakpoints.push_back(address);
    return true;
}

bool FakeTarget::remove_breakpoint(std::uint32_t address)
{
    const auto found = std::find(breakpoints.begin(), breakpoints.end(), address);
    if (found == breakpoints.end())
        return false;
    breakpoints.erase(found);
    return true;
}

bool FakeTarget::add_watchpoint(std::uint32_t address, std::uint32_t length, debug::WatchKind kind)
{
    if (watchpoints.size() >= max_watchpoints)
        return false;
    watchpoints.emplace_back(address, length, kind);
    return true;
}

bool FakeTarget::remove_watchpoint(std::uint32_t address, std::uint32_t length, debug::WatchKind kind)
{
    const auto found = std::find(watchpoints.begin(), watchpoints.end(), std::tuple{address, length, kind});
    if (found == watchpoints.end())
        return false;
    watchpoints.erase(found);
    return true;
}

debug::StopEvent FakeTarget::resume(debug::Resume how, const std::function<bool()> &interrupt_requested)
{
    if (how == debug::Resume::step) {
        ++steps;
        registers[static_cast<unsigned>(debug::Reg::pc)] += thumb_instruction;
        return {debug::StopEvent::Kind::step, 0, debug::WatchKind::write, {}};
    }
    ++runs;
    if (!script.empty()) {
        debug::StopEvent stop = script.front();
        script.pop_front();
        return stop;
    }
    if (!breakpoints.empty()) {
        registers[static_cast<unsigned>(debug::Reg::pc)] = breakpoints.front();
        return {debug::StopEvent::Kind::breakpoint, 0, debug::WatchKind::write, {}};
    }
    if (!watchpoints.empty()) {
        const auto &[address, length, kind] = watchpoints.front();
        return {debug::StopEvent::Kind::watchpoint, address, kind, {}};
    }
    for (int i = 0; i < interrupt_polls; ++i) {
        if (interrupt_requested())
            return {debug::StopEvent::Kind::interrupted, 0, debug::WatchKind::write, {}};
    }
    return {debug::StopEvent::Kind::exited, 0, debug::WatchKind::write, "the guest waits for an event that never comes"};
}

void FakeTarget::reset()
{
    ++resets;
    registers.fill(0);
    registers[static_cast<unsigned>(debug::Reg::pc)] = flash_base + 0x100;
    registers[static_cast<unsigned>(debug::Reg::sp)] = ram_base + region_size;
    registers[static_cast<unsigned>(debug::Reg::xpsr)] = 0x01000000; // Thumb
}

} // namespace veskar::emu::gdb
