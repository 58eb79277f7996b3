// Register accesses from the core: atomic aliases, narrow writes, blocks in
// reset, unmodelled addresses, and fast-forwarding polling loops. Devices
// keep their own side effects (the UART delivers what it sent, the timer
// drives its interrupt lines): the bus knows none of them by name.

#include <algorithm>

#include "emulator/bus/address_map.h"
#include "emulator/core/chip.h"

namespace veskar::emu {

namespace {

// Polling loops: a read is a repeat of the last access when nothing else
// was accessed since and the core ran at most this many instructions.
constexpr std::uint64_t poll_window = 64;
// A loop polling a register that can never change again is a hang; this
// many polls proves it without tripping on loops that count their polls.
constexpr std::uint64_t hang_polls = 1'000'000;
// RP2350 datasheet §2.1.4: an APB access takes at least three cycles for a
// read and four for a write; the AHB fabric (§2.1) and SIO (§2.2.6) have no
// wait states. The cycles beyond the instruction's own one:
constexpr std::uint64_t apb_read_wait = 2;
constexpr std::uint64_t apb_write_wait = 3;
bool on_apb(std::uint32_t address) { return address >= address::apb_window_base && address < address::apb_window_end; }

bool has_aliases(const MappedBlock &port) { return port.access == BusAccess::io; }

// The register an access at `offset` reaches: the aliases name the register
// itself.
std::uint32_t register_of(const MappedBlock &port, std::uint32_t offset)
{
    return (has_aliases(port) ? offset & address::register_mask : offset) & ~3u;
}

} // namespace

// Data the core loads from flash (literal pools, strings, tables) comes
// through the XIP cache like its code (RP2350 datasheet §4.4.1): a miss
// stalls the load for one QSPI line read.
void Chip::hook_flash_read(uc_engine *, uc_mem_type, std::uint64_t address, int size, std::int64_t, void *user)
{
    auto &chip = *static_cast<Chip *>(user);
    const auto offset = static_cast<std::uint32_t>(address - address::flash_base);
    const std::uint32_t last = offset + static_cast<std::uint32_t>(size) - 1;
    for (std::uint32_t line = offset & ~(XipCache::line_bytes - 1); line <= last; line += XipCache::line_bytes) {
        if (!chip.xip_cache_.access(line)) {
            chip.clock_.add_cycles(chip.qmi_.read_line(line, chip.clock_.cycles()));
            chip.last_line_fill_ = chip.now();
        }
    }
}

// Unicorn can watch data loads only by sending every load, from any memory,
// down its slow path: about a sixth more host work per instruction run. A
// load that hits the cache costs nothing and changes nothing, so the watch
// matters only while loads can miss: from the start, until the cache has
// filled no line for this long, and again from the moment the core runs a
// code block with a line not in the cache (new code is where new data is
// read). Not watched: a first load of a line by code already cached, after
// such a quiet stretch.
constexpr Picoseconds flash_watch_quiet_span = milliseconds(500);

// Before a code block from flash runs: whether the watch is to go on or off
// first (the core stops before the block, and execute() makes the change).
bool Chip::flash_watch_change_due(const CachedBlock &block)
{
    if (flash_load_hook_) {
        // A load's fill is stamped with its block counted whole; a halt
        // inside the block takes the rest back, so the stamp can lie ahead
        // of now() until the core runs on (a difference would wrap).
        if (now() < last_line_fill_ + flash_watch_quiet_span)
            return false;
        flash_watch_wanted_ = false;
        return true;
    }
    if (block.resident_at == xip_cache_.evictions())
        return false;
    const std::uint32_t first = (static_cast<std::uint32_t>(block.address) - address::flash_base) & ~(XipCache::line_bytes - 1);
    const std::uint32_t end = static_cast<std::uint32_t>(block.address) - address::flash_base + block.size;
    for (std::uint32_t line = first; line < end; line += XipCache::line_bytes) {
        if (!xip_cache_.holds(line)) {
            flash_watch_wanted_ = true;
            last_line_fill_ = now(); // the block is about to fill it
            return true;
        }
    }
    return false;
}

// Code translated while a memory hook exists keeps the slow path, and code
// translated without one never calls it: the change drops the translations.
// False when no change was due.
bool Chip::apply_flash_watch_change()
{
    if (!flash_watch_wanted_)
        return false;
    const bool watch = *flash_watch_wanted_;
    flash_watch_wanted_.reset();
    if (watch && !flash_load_hook_) {
        uc_hook_add(uc_, &flash_load_hook_, UC_HOOK_MEM_READ, reinterpret_cast<void *>(hook_flash_read), this,
                    address::flash_base, address::flash_base + address::flash_size - 1);
        drop_translations();
        stale_translations_ = false;
    } else if (!watch && flash_load_hook_) {
        // Unicorn lets go of a deleted hook only as a run ends: translations
        // made before then still take the slow path.
        uc_hook_del(uc_, flash_load_hook_);
        flash_load_hook_ = 0;
        stale_translations_ = true;
    }
    return true;
}

// Only the code the core can run (the image, and SRAM); a flush of every
// translation costs Unicorn far more.
void Chip::drop_translations()
{
    uc_ctl_remove_cache(uc_, address::flash_base, address::flash_base + static_cast<std::uint32_t>(flash_.size()));
    uc_ctl_remove_cache(uc_, address::sram_base, address::sram_end);
}

std::uint64_t Chip::mmio_read(uc_engine *, std::uint64_t offset, unsigned size, void *user)
{
    auto &window = *static_cast<Window *>(user);
    const MappedBlock &port = *window.slots[offset >> window.slot_shift];
    const auto within = static_cast<std::uint32_t>(offset & ((1ULL << window.slot_shift) - 1));
    return window.chip->bus_read(port, within, size);
}

void Chip::mmio_write(uc_engine *, std::uint64_t offset, unsigned size, std::uint64_t value, void *user)
{
    auto &window = *static_cast<Window *>(user);
    const MappedBlock &port = *window.slots[offset >> window.slot_shift];
    const auto within = static_cast<std::uint32_t>(offset & ((1ULL << window.slot_shift) - 1));
    window.chip->bus_write(port, within, size, static_cast<std::uint32_t>(value));
}

void Chip::unmodelled(const MappedBlock &port, std::uint32_t offset, const char *what)
{
    ++unmodelled_;
    if (!config_.strict)
        return;
    const std::string where = port.block ? register_label(*port.block, register_of(port, offset)) : "an unmodelled block";
    guest_fault(std::string("unmodelled ") + what + " at " + hex32(port.base + offset) + " (" + where + ")");
}

bool Chip::held_in_reset(const MappedBlock &port, std::uint32_t offset, const char *access)
{
    if (!port.reset_bit || !resets_.held(*port.reset_bit))
        return false;
    guest_fault(std::string(access) + " " + register_label(*port.block, register_of(port, offset)) + " (" +
                hex32(port.base + offset) + ") while " + std::string(port.block->name()) + " is held in reset");
    return true;
}

std::uint64_t Chip::bus_read(const MappedBlock &port, std::uint32_t offset, unsigned size)
{
    if (on_apb(port.base))
        clock_.add_cycles(apb_read_wait);
    if (!port.block) {
        unmodelled(port, offset, "read");
        return 0;
    }
    if (held_in_reset(port, offset, "read of"))
        return 0;
    if (!watches_.empty())
        watched_access(port.base + offset, size, false);
    const std::uint32_t reg = register_of(port, offset);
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

void Chip::bus_write(const MappedBlock &port, std::uint32_t offset, unsigned size, std::uint32_t value)
{
    last_port_ = nullptr;
    if (on_apb(port.base))
        clock_.add_cycles(apb_write_wait);
    if (!port.block) {
        unmodelled(port, offset, "write");
        return;
    }
    if (held_in_reset(port, offset, "write to"))
        return;
    if (!watches_.empty())
        watched_access(port.base + offset, size, true);
    const std::uint32_t alias = has_aliases(port) ? (offset >> address::alias_shift) & 3 : 0;
    const std::uint32_t reg = register_of(port, offset);

    // RP2350 datasheet §2.1.5: IO registers take a narrow write as a full
    // write of the value copied across all lanes; the Arm PPB honours lanes.
    std::uint32_t data = value, lanes = 0xFFFF'FFFF;
    if (size < 4) {
        const std::uint32_t lane_mask = size == 1 ? 0xFFu : 0xFFFFu;
        const unsigned shift = (offset & (4 - size)) * 8;
        if (port.access != BusAccess::ppb) {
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

    if (!port.block->write(reg, write_value, mask))
        unmodelled(port, offset, "register write");
}

Picoseconds Chip::next_change(const MappedBlock &port, std::uint32_t reg)
{
    if (port.block == &sio_) {
        if (reg != Sio::gpio_in_offset || !config_.skip_gpio_polls)
            return any_moment;
        return pins_.next_input_change(now());
    }
    return port.block->next_read_change(reg);
}

// A loop that reads the same register again and again, seeing the same
// value, would see it until the device's next change: go there directly.
// The third identical read from the same code block confirms the loop.
void Chip::check_poll(const MappedBlock &port, std::uint32_t reg, std::uint32_t value)
{
    if (port.block == &sio_ && !config_.skip_gpio_polls) {
        last_port_ = nullptr; // GPIO polls run exactly: every one is executed
        return;
    }
    const std::uint64_t at = instructions_;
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
    const Picoseconds next = next_change(port, reg);
    if (next == never) {
        if (++unchanging_polls_ >= hang_polls)
            guest_fault("the guest polls " + register_label(*port.block, reg) + " (" + hex32(port.base + reg) +
                        "), which can no longer change: it hangs");
        return;
    }
    if (next <= now())
        return;
    repeats_ = 0;
    if (host_.skip_poll(next)) {
        stop_ = CoreStop::attention;
        uc_emu_stop(uc_);
    }
}

} // namespace veskar::emu
