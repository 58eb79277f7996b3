// Register accesses from the core: atomic aliases, narrow writes, blocks in
// reset, unmodelled addresses, and fast-forwarding polling loops.

#include <algorithm>

#include "address_map.h"
#include "machine_impl.h"

namespace veskar::emu {

namespace {

// Polling loops: a read is a repeat of the last access when nothing else
// was accessed since and the core ran at most this many instructions.
constexpr std::uint64_t poll_window = 64;
// A loop polling a register that can never change again is a hang; this
// many polls proves it without tripping on loops that count their polls.
constexpr std::uint64_t hang_polls = 1'000'000;

} // namespace

std::uint64_t Machine::Impl::mmio_read(uc_engine *, std::uint64_t offset, unsigned size, void *user)
{
    auto &window = *static_cast<Window *>(user);
    Port &port = *window.slots[offset >> window.slot_shift];
    const auto within = static_cast<std::uint32_t>(offset & ((1ULL << window.slot_shift) - 1));
    return window.machine->bus_read(port, within, size);
}

void Machine::Impl::mmio_write(uc_engine *, std::uint64_t offset, unsigned size, std::uint64_t value, void *user)
{
    auto &window = *static_cast<Window *>(user);
    Port &port = *window.slots[offset >> window.slot_shift];
    const auto within = static_cast<std::uint32_t>(offset & ((1ULL << window.slot_shift) - 1));
    window.machine->bus_write(port, within, size, static_cast<std::uint32_t>(value));
}

void Machine::Impl::unmodelled(const Port &port, std::uint32_t offset, const char *what)
{
    ++unmodelled_;
    if (!config_.strict)
        return;
    const std::string block = port.block ? std::string(port.block->name()) : "an unmodelled block";
    guest_fault(std::string("unmodelled ") + what + " at " + hex32(port.base + offset) + " (" + block + ")");
}

std::uint64_t Machine::Impl::bus_read(Port &port, std::uint32_t offset, unsigned size)
{
    // Reads through the atomic aliases return the register itself.
    const std::uint32_t reg = (port.aliases ? offset & address::register_mask : offset) & ~3u;
    if (!port.block) {
        unmodelled(port, offset, "read");
        return 0;
    }
    if (port.reset_bit >= 0 && resets_.held(static_cast<unsigned>(port.reset_bit))) {
        guest_fault(std::string("read of ") + hex32(port.base + offset) + " while " + std::string(port.block->name()) +
                    " is held in reset");
        return 0;
    }
    if (port.block == &uart_)
        drain_console();
    if (port.block == &scs_)
        sync_irqs();
    const std::optional<std::uint32_t> value = port.block->read(reg);
    if (!value) {
        unmodelled(port, offset, "register read");
        return 0;
    }
    check_poll(port, reg, *value);
    const unsigned shift = (offset & 3) * 8;
    const std::uint64_t lane = size >= 4 ? 0xFFFF'FFFFu : (1u << (8 * size)) - 1;
    return (*value >> shift) & lane;
}

void Machine::Impl::bus_write(Port &port, std::uint32_t offset, unsigned size, std::uint32_t value)
{
    last_port_ = nullptr;
    if (!port.block) {
        unmodelled(port, offset, "write");
        return;
    }
    if (port.reset_bit >= 0 && resets_.held(static_cast<unsigned>(port.reset_bit))) {
        guest_fault(std::string("write to ") + hex32(port.base + offset) + " while " + std::string(port.block->name()) +
                    " is held in reset");
        return;
    }
    const std::uint32_t alias = port.aliases ? (offset >> address::alias_shift) & 3 : 0;
    const std::uint32_t reg = (port.aliases ? offset & address::register_mask : offset) & ~3u;

    // RP2350 datasheet §2.1.5: IO registers take a narrow write as a full
    // write of the value copied across all lanes; the Arm PPB honours lanes.
    std::uint32_t data = value, lanes = 0xFFFF'FFFF;
    if (size < 4) {
        const std::uint32_t lane_mask = size == 1 ? 0xFFu : 0xFFFFu;
        const unsigned shift = (offset & (4 - size)) * 8;
        if (port.replicate_narrow) {
            data = (value & lane_mask) * (size == 1 ? 0x0101'0101u : 0x0001'0001u);
        } else {
            data = (value & lane_mask) << shift;
            lanes = lane_mask << shift;
        }
    }

    std::uint32_t write_value = data, mask = lanes;
    switch (alias) {
    case 1: { // XOR
        const auto current = port.block->read(reg);
        if (!current) {
            unmodelled(port, offset, "register write");
            return;
        }
        write_value = *current ^ data;
        mask = data;
        break;
    }
    case 2: write_value = data; mask = data; break; // SET
    case 3: write_value = 0; mask = data; break;    // CLR
    default: break;
    }

    const bool irq_source = port.block == &timer_ || port.block == &scs_;
    if (irq_source)
        sync_irqs();
    if (port.block == &uart_)
        drain_console();
    if (!port.block->write(reg, write_value, mask))
        unmodelled(port, offset, "register write");
    if (irq_source && !fault_)
        sync_irqs();
}

void Machine::Impl::sync_irqs()
{
    const Picoseconds t = now();
    timer_.update(t);
    scs_.sync(timer_.irq_lines());
}

NextChange Machine::Impl::next_change(Port &port, std::uint32_t reg)
{
    if (port.block == &sio_) {
        if (reg != Sio::gpio_in_offset || !config_.skip_gpio_polls)
            return NextChange::unknown();
        const Picoseconds t = sensor_line_.next_change(now());
        return t == never ? NextChange::never_changes() : NextChange::at(t);
    }
    return port.block->next_read_change(reg);
}

// A loop that reads the same register again and again, seeing the same
// value, would see it until the device's next change: go there directly.
// The third identical read from the same code block confirms the loop.
void Machine::Impl::check_poll(Port &port, std::uint32_t reg, std::uint32_t value)
{
    if (port.block == &sio_ && !config_.skip_gpio_polls) {
        last_port_ = nullptr; // GPIO polls run exactly: every one is executed
        return;
    }
    const std::uint64_t at = clock_.instructions();
    const bool repeat = last_port_ == &port && last_reg_ == reg && last_value_ == value && at - last_access_at_ <= poll_window;
    last_port_ = &port;
    last_reg_ = reg;
    last_value_ = value;
    last_access_at_ = at;
    if (!repeat) {
        repeats_ = 0;
        unchanging_polls_ = 0;
        return;
    }
    if (++repeats_ == 1) {
        poll_pc_ = pc();
        return;
    }
    if (repeats_ == 2 && pc() != poll_pc_) {
        repeats_ = 0;
        return;
    }
    const NextChange next = next_change(port, reg);
    if (next.kind == NextChange::Kind::never) {
        if (++unchanging_polls_ >= hang_polls)
            guest_fault("the guest polls " + hex32(port.base + reg) + " (" + std::string(port.block->name()) +
                        "), which can no longer change: it hangs");
        return;
    }
    if (next.kind != NextChange::Kind::at)
        return;
    const Picoseconds from = now();
    const Picoseconds target = std::min(next.time, deadline_);
    if (target <= from)
        return;
    if (target - from >= pause_threshold)
        cycle_boundary(from);
    skip_to(target, false);
    repeats_ = 0;
    if (cycles_done >= cycle_target_ || now() >= deadline_) {
        stop_cause_ = StopCause::attention;
        uc_emu_stop(uc_);
    }
}

} // namespace veskar::emu
