// A peripheral's register interface, as the bus sees it: read and write
// handlers on a map of register offsets. The bus decodes atomic aliases and
// narrow accesses before a handler sees a write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/hex.h"
#include "base/virtual_time.h"
#include "emulator/time/device_context.h"

namespace veskar::emu {

// next_read_change() when the register may read differently at any moment
// (or nobody knows when): a polling loop on it runs instruction by
// instruction. Any time not after now means the same.
constexpr Picoseconds any_moment = 0;

class RegisterBlock {
public:
    virtual ~RegisterBlock() = default;

    virtual std::string_view name() const = 0;
    // The datasheet's name of the register at `offset`, or empty.
    virtual std::string register_name(std::uint32_t /*offset*/) const { return {}; }

    // What the register at `offset` holds now, without anything a read by
    // the core would set off (a FIFO pop, a latch): a debugger's view.
    // nullopt: no register is modelled at this offset.
    virtual std::optional<std::uint32_t> peek(std::uint32_t offset) const = 0;
    // A read by the core. Blocks whose reads act override it.
    virtual std::optional<std::uint32_t> read(std::uint32_t offset) { return peek(offset); }

    // Bits outside `mask` keep their value (atomic SET/CLR/XOR aliases write
    // only some bits); a plain write has every mask bit set. For
    // write-1-to-clear fields the cleared bits are `value & mask`.
    // false: no register is modelled at this offset.
    virtual bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) = 0;

    // The earliest time a read at `offset` could return another value, for
    // skipping polling loops: `never`, or `any_moment` when unknown.
    virtual Picoseconds next_read_change(std::uint32_t /*offset*/) { return any_moment; }

    // RESETS holds the block in reset, then lets it go.
    virtual void enter_reset(Picoseconds /*now*/) {}
    virtual void leave_reset(Picoseconds /*now*/) {}
};

// "UART0.FR", or "UART0+0xFE0" for an offset without a name.
std::string register_label(const RegisterBlock &block, std::uint32_t offset);

// Bit helpers for register models (fields are declared as `Field`s, in
// register_table.h).
constexpr std::uint32_t bit(unsigned n) { return 1u << n; }
constexpr std::uint32_t field_mask(unsigned high, unsigned low)
{
    return (high - low == 31) ? 0xFFFF'FFFFu : (((1u << (high - low + 1)) - 1) << low);
}
constexpr std::uint32_t masked_update(std::uint32_t old, std::uint32_t value, std::uint32_t mask,
                                      std::uint32_t writable)
{
    const std::uint32_t m = mask & writable;
    return (old & ~m) | (value & m);
}

} // namespace veskar::emu
