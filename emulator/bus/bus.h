// The bus between the core and the register blocks: the memory map as a few
// windows of equal slots, APB wait states, atomic aliases, narrow writes,
// blocks held in reset and unmodelled addresses. Devices keep their own side
// effects (the UART delivers what it sent, the timer drives its interrupt
// lines): the bus knows none of them by name.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "emulator/bus/memory_map.h"
#include "emulator/time/core_clock.h"
#include "emulator/bus/watchpoints.h"
#include "emulator/bus/reset_lines.h"
#include "emulator/debug/debug_target.h"

namespace veskar::emu {

// Who watches register traffic for polling loops.
class BusObserver {
public:
    virtual ~BusObserver() = default;
    // The core read `value` from register `reg` of `port`.
    virtual void register_read(const MappedBlock &port, std::uint32_t reg, std::uint32_t value) = 0;
    // The core wrote a register, and the block has taken the write.
    virtual void register_written() = 0;
};

// What the bus reaches besides the blocks themselves.
struct BusContext {
    CoreClock &clock;        // wait states
    const ResetLines &resets; // blocks held in reset
    DeviceContext &faults;      // what the guest does wrong
    Watchpoints &watches;    // a debugger's watchpoints on registers
    BusObserver &observer;
    bool strict = true;      // unmodelled registers fault
};

class Bus {
public:
    // A slot's block and what every access to it asks, worked out once.
    struct Slot {
        const MappedBlock *port = nullptr;
        std::uint32_t reset_bits = 0;    // the RESETS bit that holds the block, if any
        std::uint32_t register_bits = 0; // the bits of an offset naming the register (not the alias)
        std::uint8_t read_wait = 0;      // wait states beyond the instruction's own cycle
        std::uint8_t write_wait = 0;
    };
    // One stretch of address space the core maps as one region, split into
    // slots of 2^slot_shift bytes, one register block (or none) each.
    struct Window {
        Bus *bus = nullptr;
        std::uint32_t from = 0;
        unsigned slot_shift = 0;
        std::vector<Slot> slots;
        std::uint64_t span() const { return std::uint64_t{slots.size()} << slot_shift; }
    };

    Bus(std::vector<MappedBlock> map, std::span<const BusWindow> windows, const BusContext &context);
    Bus(const Bus &) = delete;
    Bus &operator=(const Bus &) = delete;

    const std::vector<MappedBlock> &map() const { return map_; }
    const std::vector<std::unique_ptr<Window>> &windows() const { return windows_; }

    // An access by the core at `offset` into `window`.
    std::uint64_t read(const Window &window, std::uint64_t offset, unsigned size);
    void write(const Window &window, std::uint64_t offset, unsigned size, std::uint64_t value);

    // The block answering at `address` and the offset within it.
    const MappedBlock *mapped_at(std::uint32_t address, std::uint32_t &offset) const;
    std::uint64_t read(const MappedBlock &port, std::uint32_t offset, unsigned size);
    void write(const MappedBlock &port, std::uint32_t offset, unsigned size, std::uint32_t value);
    // A debugger's read: registers through peek(), so nothing changes.
    bool peek(std::uint32_t address, std::span<std::uint8_t> out) const;

    std::vector<debug::MemoryRegion> regions() const;
    std::uint64_t unmodelled_accesses() const { return unmodelled_; }

private:
    void add_window(const BusWindow &window);
    static Slot slot_of(const MappedBlock &port);
    [[gnu::always_inline]] std::uint64_t read_register(const Slot &slot, std::uint32_t offset, unsigned size);
    [[gnu::always_inline]] void write_register(const Slot &slot, std::uint32_t offset, unsigned size,
                                               std::uint32_t value);
    [[gnu::cold]] void refuse_in_reset(const MappedBlock &port, std::uint32_t offset, const char *access);
    [[gnu::cold]] void unmodelled(const MappedBlock &port, std::uint32_t offset, const char *what);
    [[gnu::always_inline]] bool write_alias(const MappedBlock &port, std::uint32_t offset, std::uint32_t data,
                                            std::uint32_t lanes);

    std::vector<MappedBlock> map_;
    std::vector<std::unique_ptr<MappedBlock>> unmodelled_slots_;
    std::vector<std::unique_ptr<Window>> windows_;
    BusContext context_;
    std::uint64_t unmodelled_ = 0;
};

} // namespace veskar::emu
