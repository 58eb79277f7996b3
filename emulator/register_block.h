// A peripheral's register interface, as the bus sees it: read and write
// handlers on a map of register offsets. The bus decodes atomic aliases and
// narrow accesses before a handler sees a write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "virtual_time.h"

namespace veskar::emu {

// What a device needs from the machine it sits in.
class DeviceHost {
public:
    virtual ~DeviceHost() = default;
    virtual Picoseconds now() const = 0;
    // The guest did something the real chip would not survive (or that this
    // model refuses to guess at): stop the run with this message.
    virtual void guest_fault(std::string message) = 0;
};

// When a register polled in a loop can next read differently.
struct NextChange {
    enum class Kind { unknown, never, at } kind = Kind::unknown;
    Picoseconds time = never;

    static NextChange unknown() { return {}; }
    static NextChange never_changes() { return {Kind::never, never}; }
    static NextChange at(Picoseconds t) { return {Kind::at, t}; }
};

class RegisterBlock {
public:
    virtual ~RegisterBlock() = default;

    virtual std::string_view name() const = 0;

    // nullopt: no register is modelled at this offset.
    virtual std::optional<std::uint32_t> read(std::uint32_t offset) = 0;

    // Bits outside `mask` keep their value (atomic SET/CLR/XOR aliases write
    // only some bits); a plain write has every mask bit set. For
    // write-1-to-clear fields the cleared bits are `value & mask`.
    // false: no register is modelled at this offset.
    virtual bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) = 0;

    // When a read at `offset` could next return another value, for skipping
    // polling loops. Unknown by default: the loop runs instruction by
    // instruction.
    virtual NextChange next_read_change(std::uint32_t /*offset*/) { return NextChange::unknown(); }
};

// Bit helpers for register models.
constexpr std::uint32_t bit(unsigned n) { return 1u << n; }
constexpr std::uint32_t field_mask(unsigned high, unsigned low)
{
    return (high - low == 31) ? 0xFFFF'FFFFu : (((1u << (high - low + 1)) - 1) << low);
}
constexpr std::uint32_t field_get(std::uint32_t reg, unsigned high, unsigned low)
{
    return (reg & field_mask(high, low)) >> low;
}
constexpr std::uint32_t masked_update(std::uint32_t old, std::uint32_t value, std::uint32_t mask,
                                      std::uint32_t writable)
{
    const std::uint32_t m = mask & writable;
    return (old & ~m) | (value & m);
}

std::string hex32(std::uint32_t v);

} // namespace veskar::emu
