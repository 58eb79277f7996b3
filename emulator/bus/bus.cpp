/*
 * Carries each core access from a window slot to its register block. Every slot precomputes its
 * block, reset mask, register bits and wait states. Reads and writes both charge wait states
 * first, then refuse null blocks and blocks held in reset, tell the watchpoints, and finally reach
 * the block; writes also spread narrow data over the word and decode the atomic aliases. Slots
 * point into map_ and into unmodelled_slots_, so both must outlive every window. A debugger
 * reaches registers through mapped_at() and peek(), which use the same slots but call only the
 * block's peek().
 */
#include "emulator/bus/bus.h"

#include <algorithm>

#include "emulator/image/address_map.h"

namespace veskar::emu {

namespace {

// RP2350 datasheet §2.1.4: an APB access takes at least three cycles for a
// read and four for a write; the AHB fabric (§2.1) and SIO (§2.2.6) have no
// wait states. The cycles beyond the instruction's own one:
constexpr std::uint64_t apb_read_wait = 2;
constexpr std::uint64_t apb_write_wait = 3;
// Half-open range: the window's end address itself is not on APB.
bool on_apb(std::uint32_t address) { return address >= address::apb_window_base && address < address::apb_window_end; }

bool has_aliases(const MappedBlock &port) { return port.access == BusAccess::io; }

// The register an access at `offset` reaches: the aliases name the register
// itself.
std::uint32_t register_of(const MappedBlock &port, std::uint32_t offset)
{
    // Clearing the low two bits makes a byte or halfword access name its word register; for
    // example, a byte at +2 reaches the register at +0.
    return (has_aliases(port) ? offset & address::register_mask : offset) & ~3u;
}

// RP2350 datasheet §2.1.3: the alias an access at `offset` went through.
enum Alias : std::uint32_t { plain = 0, xor_alias = 1, set_alias = 2, clear_alias = 3 };

} // namespace

// map_ is filled before any window is built, because slots keep pointers into it.
Bus::Bus(std::vector<MappedBlock> map, std::span<const BusWindow> windows, const BusContext &context)
    : map_(std::move(map)), context_(context)
{
    for (const BusWindow &window : windows)
        add_window(window);
}

void Bus::add_window(const BusWindow &bus_window)
{
    auto window = std::make_unique<Window>();
    window->bus = this;
    window->from = bus_window.from;
    window->slot_shift = bus_window.slot_shift;
    // One slot per 2^slot_shift bytes. With slot_shift 14, a window of 0x40000 bytes gets 16
    // slots. A block is found only if its base lies exactly on a slot boundary.
    for (std::uint64_t base = bus_window.from; base < bus_window.to; base += 1ULL << bus_window.slot_shift) {
        const auto found = std::find_if(map_.begin(), map_.end(), [&](const MappedBlock &b) { return b.base == base; });
        if (found != map_.end()) {
            window->slots.push_back(slot_of(*found));
        } else {
            // An address with no block gets a placeholder with a null block, so every access there
            // counts as unmodelled. The unique_ptr keeps its address fixed while the vector grows.
            unmodelled_slots_.push_back(std::make_unique<MappedBlock>(
                MappedBlock{static_cast<std::uint32_t>(base), nullptr, std::nullopt, BusAccess::io}));
            window->slots.push_back(slot_of(*unmodelled_slots_.back()));
        }
    }
    windows_.push_back(std::move(window));
}

Bus::Slot Bus::slot_of(const MappedBlock &port)
{
    Slot slot;
    slot.port = &port;
    slot.reset_bits = port.reset_bit ? 1u << *port.reset_bit : 0;
    // Ports without aliases keep the alias bits as part of the register's offset; only the byte
    // offset is dropped.
    slot.register_bits = (has_aliases(port) ? address::register_mask : 0xFFFF'FFFFu) & ~3u;
    if (on_apb(port.base)) {
        slot.read_wait = apb_read_wait;
        slot.write_wait = apb_write_wait;
    }
    return slot;
}

// The high bits of the offset pick the slot and the low bits give the offset within it; with
// slot_shift 14, offset 0x4008 is slot 1, +0x8.
std::uint64_t Bus::read(const Window &window, std::uint64_t offset, unsigned size)
{
    const Slot &slot = window.slots[offset >> window.slot_shift];
    const auto within = static_cast<std::uint32_t>(offset & ((1ULL << window.slot_shift) - 1));
    return read_register(slot, within, size);
}

void Bus::write(const Window &window, std::uint64_t offset, unsigned size, std::uint64_t value)
{
    const Slot &slot = window.slots[offset >> window.slot_shift];
    const auto within = static_cast<std::uint32_t>(offset & ((1ULL << window.slot_shift) - 1));
    write_register(slot, within, size, static_cast<std::uint32_t>(value));
}

void Bus::unmodelled(const MappedBlock &port, std::uint32_t offset, const char *what)
{
    // The counter grows even when strict is off; only strict turns the access into a guest fault.
    ++unmodelled_;
    if (!context_.strict)
        return;
    const std::string where = port.block ? register_label(*port.block, register_of(port, offset)) : "an unmodelled block";
    context_.faults.guest_fault(std::string("unmodelled ") + what + " at " + hex32(port.base + offset) + " (" + where + ")");
}

void Bus::refuse_in_reset(const MappedBlock &port, std::uint32_t offset, const char *access)
{
    context_.faults.guest_fault(std::string(access) + " " + register_label(*port.block, register_of(port, offset)) + " (" +
                                hex32(port.base + offset) + ") while " + std::string(port.block->name()) +
                                " is held in reset");
}

// For accesses that come in outside any window: the slot is worked out anew on every call, wait
// states included.
std::uint64_t Bus::read(const MappedBlock &port, std::uint32_t offset, unsigned size)
{
    return read_register(slot_of(port), offset, size);
}

void Bus::write(const MappedBlock &port, std::uint32_t offset, unsigned size, std::uint32_t value)
{
    write_register(slot_of(port), offset, size, value);
}

// Both ways in (the core's window and a debugger's address) share one body,
// kept inline in the core's: it runs on every register access.
inline std::uint64_t Bus::read_register(const Slot &slot, std::uint32_t offset, unsigned size)
{
    const MappedBlock &port = *slot.port;
    // Charged before any check, so a refused or unmodelled access still costs its wait states.
    context_.clock.add_cycles(slot.read_wait);
    if (!port.block) {
        unmodelled(port, offset, "read");
        return 0;
    }
    if (context_.resets.any_held(slot.reset_bits)) [[unlikely]] {
        refuse_in_reset(port, offset, "read of");
        return 0;
    }
    if (!context_.watches.empty())
        context_.watches.access(port.base + offset, size, false);
    const std::uint32_t reg = offset & slot.register_bits;
    const std::optional<std::uint32_t> value = port.block->read(reg);
    if (!value) {
        unmodelled(port, offset, "register read");
        return 0;
    }
    // The block returns the whole word, and the lane is cut out afterwards. A byte read at +3 of
    // 0xAABBCCDD shifts by 24 and gives 0xAA.
    context_.observer.register_read(port, reg, *value);
    const unsigned shift = (offset & 3) * 8;
    // The size >= 4 case avoids shifting 1u by 32.
    const std::uint64_t lane = size >= 4 ? 0xFFFF'FFFFu : (1u << (8 * size)) - 1;
    return (*value >> shift) & lane;
}

inline void Bus::write_register(const Slot &slot, std::uint32_t offset, unsigned size, std::uint32_t value)
{
    const MappedBlock &port = *slot.port;
    context_.clock.add_cycles(slot.write_wait);
    if (!port.block) {
        unmodelled(port, offset, "write");
        // The observer hears about refused writes too, on each of the three exits.
        context_.observer.register_written();
        return;
    }
    if (context_.resets.any_held(slot.reset_bits)) [[unlikely]] {
        refuse_in_reset(port, offset, "write to");
        context_.observer.register_written();
        return;
    }
    if (!context_.watches.empty())
        context_.watches.access(port.base + offset, size, true);

    // RP2350 datasheet §2.1.5: IO registers take a narrow write as a full
    // write of the value copied across all lanes; the Arm PPB honours lanes.
    std::uint32_t data = value, lanes = 0xFFFF'FFFF;
    if (size < 4) {
        const std::uint32_t lane_mask = size == 1 ? 0xFFu : 0xFFFFu;
        // The mask 4 - size keeps a halfword aligned: a halfword at +3 shifts by 16, and a byte at
        // +2 also shifts by 16.
        const unsigned shift = (offset & (4 - size)) * 8;
        if (port.access != BusAccess::ppb) {
            // A byte 0x5A becomes 0x5A5A5A5A, written with every lane.
            data = (value & lane_mask) * (size == 1 ? 0x0101'0101u : 0x0001'0001u);
        } else {
            // On the PPB, a byte 0x5A at +2 becomes data 0x005A0000 with lanes 0x00FF0000.
            data = (value & lane_mask) << shift;
            lanes = lane_mask << shift;
        }
    }
    if (!write_alias(port, offset, data, lanes))
        unmodelled(port, offset, "register write");
    context_.observer.register_written();
}

// The write as the block takes it: a value and the bits it sets.
inline bool Bus::write_alias(const MappedBlock &port, std::uint32_t offset, std::uint32_t data, std::uint32_t lanes)
{
    // The alias cases ignore lanes, which is consistent because only PPB ports narrow the lanes
    // and PPB ports have no aliases. XOR reads the current value through read(), not peek(), and
    // writes the flipped value masked to the flipped bits.
    const std::uint32_t alias = has_aliases(port) ? (offset >> address::alias_shift) & 3 : plain;
    const std::uint32_t reg = register_of(port, offset);
    switch (alias) {
    case xor_alias: {
        const auto current = port.block->read(reg);
        return current && port.block->write(reg, *current ^ data, data);
    }
    case set_alias: return port.block->write(reg, data, data);
    case clear_alias: return port.block->write(reg, 0, data);
    default: return port.block->write(reg, data, lanes);
    }
}

const MappedBlock *Bus::mapped_at(std::uint32_t address, std::uint32_t &offset) const
{
    for (const auto &window : windows_) {
        // The subtraction is done only after the lower-bound check, so it cannot wrap.
        if (address >= window->from && address - window->from < window->span()) {
            offset = (address - window->from) & ((1u << window->slot_shift) - 1);
            return window->slots[(address - window->from) >> window->slot_shift].port;
        }
    }
    return nullptr;
}

bool Bus::peek(std::uint32_t address, std::span<std::uint8_t> out) const
{
    // Works byte by byte: each byte peeks its whole register and takes the lane at at & 3, so a
    // 4-byte read peeks the same register four times. It stops at the first unanswered byte and
    // leaves the remaining bytes of out untouched.
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint32_t at = address + static_cast<std::uint32_t>(i);
        std::uint32_t offset = 0;
        const MappedBlock *port = mapped_at(at, offset);
        if (!port || !port->block)
            return false;
        const std::optional<std::uint32_t> value = port->block->peek(register_of(*port, offset));
        if (!value)
            return false;
        out[i] = static_cast<std::uint8_t>(*value >> ((at & 3) * 8));
    }
    return true;
}

std::vector<debug::MemoryRegion> Bus::regions() const
{
    std::vector<debug::MemoryRegion> regions;
    for (const auto &window : windows_)
        regions.push_back({window->from, static_cast<std::uint32_t>(window->span()), debug::MemoryKind::io, 0});
    return regions;
}

} // namespace veskar::emu
