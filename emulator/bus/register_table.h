// A device's registers declared once, in one table: offset, name, reset
// value, access, fields the model lacks and behaviour. Peek, read, write,
// when a polled read may change, the names in messages and the reset values
// all come from that declaration, so a register cannot be readable under one
// name and writable under another, or be forgotten by reset.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/bus/register_block.h"

namespace veskar::emu {

// What the bus may do with a register.
enum class Access : std::uint8_t {
    rw,          // a write changes the `writable` bits (and clears `clear_on_one` bits written 1)
    ro,          // a write is ignored, as the chip ignores it
    ro_strict,   // read-only, and a write is an unmodelled access (the bus reports it)
    wo,          // a write acts; a read is an unmodelled access
    w1c,         // a 1 written to a `writable` bit clears it
    set_alias,   // a write sets the written bits of the register at `alias_of`; not readable
    clear_alias, // ... clears them
    xor_alias,   // ... flips them
    unmodelled,  // named for messages only: every access is an unmodelled one
};

// A field of a register: bits high..low and the name the datasheet gives
// them (a single bit has high == low).
struct Field {
    unsigned high;
    unsigned low;
    std::string_view name = {};

    constexpr std::uint32_t mask() const { return field_mask(high, low); }
    constexpr std::uint32_t get(std::uint32_t reg) const { return (reg & mask()) >> low; }
    constexpr std::uint32_t put(std::uint32_t value) const { return (value << low) & mask(); }
    // Whether any of the field's bits is set in the register's value.
    constexpr bool in(std::uint32_t reg) const { return (reg & mask()) != 0; }
    // Whether two values of the register differ in this field.
    constexpr bool differs(std::uint32_t a, std::uint32_t b) const { return ((a ^ b) & mask()) != 0; }
};

// The bits of several fields together (a register's writable bits, say).
constexpr std::uint32_t mask_of(std::span<const Field> fields)
{
    std::uint32_t mask = 0;
    for (const Field &f : fields)
        mask |= f.mask();
    return mask;
}
constexpr std::uint32_t mask_of(std::initializer_list<Field> fields)
{
    return mask_of(std::span<const Field>(fields.begin(), fields.size()));
}

// A write as a device's hooks see it.
struct RegisterWrite {
    unsigned index;     // the element, in a register array; 0 otherwise
    std::uint32_t old;  // the value before the write (stored, or the device's own)
    std::uint32_t next; // the stored value the write makes (writable bits, cleared bits)
    std::uint32_t bits; // the bits the write drives (value & mask), for registers that act on them
};

// One register, or `count` of them `stride` bytes apart. In `name`, '#'
// stands for the element's label: its number, or labels[n] when given.
// Hooks are the device's own members; a register without `view` reads its
// stored value.
template <class Device>
struct Register {
    std::uint32_t offset = 0;
    std::string_view name;
    Access access = Access::rw;
    std::uint32_t reset = 0;
    std::uint32_t reset_step = 0; // element n of an array resets to reset + n * reset_step
    std::uint32_t writable = 0;
    std::uint32_t clear_on_one = 0;
    unsigned count = 1;
    std::uint32_t stride = 4;
    std::span<const std::string_view> labels = {};
    std::uint32_t alias_of = 0; // set/clear/xor aliases: the register they act on
    // Fields the model does not implement: a write that sets any of their
    // bits is refused and reported by the field's name.
    std::span<const Field> unmodelled = {};
    // The device keeps the value in its own state (it changes by itself,
    // not only by writes): `view` gives it, `on_write` takes the new one,
    // and the device resets it.
    bool kept_by_device = false;
    // The value a read returns, when it is not just the stored value.
    std::uint32_t (Device::*view)(unsigned index) const = nullptr;
    // A read by the core that sets something off (a FIFO pop, a latch);
    // returns the value read. Peeks never call it.
    std::uint32_t (Device::*on_read)(unsigned index) = nullptr;
    // Before a write is stored: false keeps the old value (a refusal the
    // hook has reported to the context, or a write the register ignores).
    bool (Device::*accept)(const RegisterWrite &) = nullptr;
    // After a write is stored.
    void (Device::*on_write)(const RegisterWrite &) = nullptr;
    // For a register that changes by itself (a status flag, a counter): the
    // earliest time a read could return another value (see
    // RegisterBlock::next_read_change). Without it: any moment.
    Picoseconds (Device::*next_change)(unsigned index) const = nullptr;
};

// The stored values of a declared register map, and the decoding of an
// access at an offset into the register, its element and its hooks.
template <class Device>
class RegisterTable {
public:
    // `faults`: where a write to an unmodelled field is reported; without
    // one, such a write is an unmodelled access (write() returns false).
    explicit RegisterTable(std::span<const Register<Device>> declared, DeviceContext *faults = nullptr)
        : declared_(declared), faults_(faults)
    {
        std::uint32_t end = 0;
        for (const Register<Device> &r : declared_)
            end = std::max(end, r.offset + (r.count - 1) * r.stride + 4);
        slots_.assign(end / 4, Slot{});
        for (std::size_t e = 0; e < declared_.size(); ++e) {
            const Register<Device> &r = declared_[e];
            for (unsigned n = 0; n < r.count; ++n)
                slots_[(r.offset + n * r.stride) / 4] =
                    Slot{static_cast<std::uint16_t>(e), static_cast<std::uint16_t>(n)};
        }
        values_.assign(slots_.size(), 0);
        reset();
    }

    // Every register takes its declared reset value.
    void reset()
    {
        for (std::size_t i = 0; i < slots_.size(); ++i)
            if (const Slot &s = slots_[i]; s.entry != Slot::none)
                values_[i] = declared_[s.entry].reset + s.element * declared_[s.entry].reset_step;
    }

    // The stored value of the register (element `index`) at `offset`.
    std::uint32_t value(std::uint32_t offset, unsigned index = 0) const { return values_[at(offset, index)]; }
    void set(std::uint32_t offset, std::uint32_t v, unsigned index = 0) { values_[at(offset, index)] = v; }
    // The declared reset value of the register at `offset`.
    std::uint32_t reset_value(std::uint32_t offset, unsigned index = 0) const
    {
        const Register<Device> &r = declared_[slot(offset).entry];
        return r.reset + index * r.reset_step;
    }

    std::optional<std::uint32_t> peek(const Device &device, std::uint32_t offset) const
    {
        const Slot *s = find(offset);
        if (!s || !readable(declared_[s->entry].access))
            return std::nullopt;
        return view(device, *s);
    }

    std::optional<std::uint32_t> read(Device &device, std::uint32_t offset) const
    {
        const Slot *s = find(offset);
        if (!s || !readable(declared_[s->entry].access))
            return std::nullopt;
        if (const auto hook = declared_[s->entry].on_read)
            return (device.*hook)(s->element);
        return view(device, *s);
    }

    // Bits outside `mask` keep their value. false: no register is modelled
    // for writing at `offset`.
    bool write(Device &device, std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
    {
        const Slot *s = find(offset);
        if (!s)
            return false;
        const Register<Device> &r = declared_[s->entry];
        const std::uint32_t bits = value & mask;
        const std::uint32_t old = r.kept_by_device ? (device.*r.view)(s->element) : values_[offset / 4];
        switch (r.access) {
        case Access::ro: return true;
        case Access::ro_strict:
        case Access::unmodelled: return false;
        case Access::set_alias: return write(device, r.alias_of, bits, bits);
        case Access::clear_alias: return write(device, r.alias_of, 0, bits);
        case Access::xor_alias: {
            const std::optional<std::uint32_t> current = peek(device, r.alias_of);
            return current && write(device, r.alias_of, *current ^ bits, bits);
        }
        case Access::w1c: return store(device, r, *s, {s->element, old, old & ~(bits & r.writable), bits});
        case Access::rw:
        case Access::wo: {
            const std::uint32_t next = masked_update(old, value, mask, r.writable) & ~(bits & r.clear_on_one);
            return store(device, r, *s, {s->element, old, next, bits});
        }
        }
        return false;
    }

    Picoseconds next_read_change(const Device &device, std::uint32_t offset) const
    {
        const Slot *s = find(offset);
        if (!s)
            return any_moment;
        if (const auto hook = declared_[s->entry].next_change)
            return (device.*hook)(s->element);
        return any_moment;
    }

    // The datasheet's name of the register at `offset`, or empty.
    std::string name(std::uint32_t offset) const
    {
        const Slot *s = find(offset);
        if (!s)
            return {};
        const Register<Device> &r = declared_[s->entry];
        const std::size_t mark = r.name.find('#');
        if (mark == std::string_view::npos)
            return std::string(r.name);
        const std::string label =
            r.labels.empty() ? std::to_string(s->element) : std::string(r.labels[s->element]);
        return std::string(r.name.substr(0, mark)) + label + std::string(r.name.substr(mark + 1));
    }

private:
    struct Slot {
        static constexpr std::uint16_t none = 0xFFFF;
        std::uint16_t entry = none; // in the declaration
        std::uint16_t element = 0;  // within a register array
    };

    static constexpr bool readable(Access a)
    {
        return a == Access::rw || a == Access::ro || a == Access::ro_strict || a == Access::w1c;
    }

    const Slot *find(std::uint32_t offset) const
    {
        if (offset % 4 != 0 || offset / 4 >= slots_.size())
            return nullptr;
        const Slot &s = slots_[offset / 4];
        return s.entry == Slot::none ? nullptr : &s;
    }

    // For the device's own lookups of registers it declared (a wrong offset
    // is a bug in the model, not in the guest): the slot of element `index`.
    const Slot &slot(std::uint32_t offset) const { return slots_[offset / 4]; }
    std::size_t at(std::uint32_t offset, unsigned index) const
    {
        if (index == 0)
            return offset / 4;
        return (offset + index * declared_[slot(offset).entry].stride) / 4;
    }
    std::size_t at(const Slot &s) const { return static_cast<std::size_t>(&s - slots_.data()); }

    std::uint32_t view(const Device &device, const Slot &s) const
    {
        if (const auto hook = declared_[s.entry].view)
            return (device.*hook)(s.element);
        return values_[at(s)];
    }

    // false: the write touched an unmodelled field and nobody hears faults.
    bool store(Device &device, const Register<Device> &r, const Slot &s, const RegisterWrite &w)
    {
        if (!r.unmodelled.empty() && (w.next & mask_of(r.unmodelled)) != 0)
            return refuse_unmodelled(device, r, s, w.next);
        if (r.accept && !(device.*r.accept)(w))
            return true;
        if (!r.kept_by_device)
            values_[at(s)] = w.next;
        if (r.on_write)
            (device.*r.on_write)(w);
        return true;
    }

    // A write that sets an unmodelled field: reported by the field's name.
    [[gnu::cold, gnu::noinline]] bool refuse_unmodelled(const Device &device, const Register<Device> &r, const Slot &s,
                                                        std::uint32_t next) const
    {
        if (!faults_)
            return false;
        for (const Field &f : r.unmodelled) {
            if (!f.in(next))
                continue;
            std::string where = name(r.offset + s.element * r.stride) + "." + std::string(f.name);
            if constexpr (requires { device.name(); })
                where = std::string(device.name()) + ": " + where;
            faults_->guest_fault(where + " not modelled");
            break;
        }
        return true;
    }

    std::span<const Register<Device>> declared_;
    DeviceContext *faults_;
    std::vector<Slot> slots_;          // by offset / 4
    std::vector<std::uint32_t> values_; // stored values, by offset / 4 as slots_
};

// A register block whose registers are all declared in one table: the
// static `Device::register_table()` gives it, and the bus's interface follows
// from it. Devices whose every access first brings their state up to date
// (the UART's sent characters, the timer's alarms) override read and write
// and call these.
template <class Device>
class DeclaredRegisters : public RegisterBlock {
public:
    std::optional<std::uint32_t> peek(std::uint32_t offset) const override { return regs_.peek(self(), offset); }
    std::optional<std::uint32_t> read(std::uint32_t offset) override { return regs_.read(self(), offset); }
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override
    {
        return regs_.write(self(), offset, value, mask);
    }
    std::string register_name(std::uint32_t offset) const override { return regs_.name(offset); }
    Picoseconds next_read_change(std::uint32_t offset) override { return regs_.next_read_change(self(), offset); }

protected:
    // `faults`: where writes to unmodelled fields are reported (see RegisterTable).
    explicit DeclaredRegisters(DeviceContext *faults = nullptr) : regs_(Device::register_table(), faults) {}

    RegisterTable<Device> regs_;

private:
    Device &self() { return static_cast<Device &>(*this); }
    const Device &self() const { return static_cast<const Device &>(*this); }
};

} // namespace veskar::emu
