#include "emulator/devices/xip_flash.h"

#include "emulator/image/address_map.h"

namespace veskar::emu {

namespace {

// Watching loads costs about a sixth more host work per instruction run. A
// load that hits the cache costs nothing and changes nothing, so the watch
// matters only while loads can miss: from the start, until the cache has
// filled no line for this long, and again from the moment the core runs a
// code block with a line not in the cache (new code is where new data is
// read). Not watched: a first load of a line by code already cached, after
// such a quiet stretch.
constexpr Picoseconds flash_watch_quiet_span = milliseconds(500);

std::uint32_t first_line(const FlashCode &code) { return (code.address - address::flash_base) & ~(XipCache::line_bytes - 1); }
std::uint32_t end_offset(const FlashCode &code) { return code.address - address::flash_base + code.size; }

} // namespace

std::uint64_t XipFlash::fetch(FlashCode &code)
{
    if (code.resident_at == cache_.evictions())
        return 0;
    std::uint64_t cycles = 0;
    for (std::uint32_t line = first_line(code); line < end_offset(code); line += XipCache::line_bytes)
        if (!cache_.access(line))
            cycles += qmi_.read_line(line, clock_.cycles() + cycles);
    if (cycles == 0)
        code.resident_at = cache_.evictions();
    else
        last_line_fill_ = clock_.now();
    return cycles;
}

void XipFlash::load(std::uint32_t address, unsigned size)
{
    const std::uint32_t offset = address - address::flash_base;
    const std::uint32_t last = offset + size - 1;
    for (std::uint32_t line = offset & ~(XipCache::line_bytes - 1); line <= last; line += XipCache::line_bytes) {
        if (!cache_.access(line)) {
            clock_.add_cycles(qmi_.read_line(line, clock_.cycles()));
            last_line_fill_ = clock_.now();
        }
    }
}

bool XipFlash::holds(std::uint32_t from, std::uint32_t to) const
{
    for (std::uint32_t at = from & ~(XipCache::line_bytes - 1); at <= to; at += XipCache::line_bytes)
        if (at < address::flash_base || !cache_.holds(at - address::flash_base))
            return false;
    return true;
}

bool XipFlash::watch_change_due(const FlashCode &code, bool watching)
{
    if (watching) {
        // A load's fill is stamped with its block counted whole; a halt
        // inside the block takes the rest back, so the stamp can lie ahead
        // of now() until the core runs on (a difference would wrap).
        if (clock_.now() < last_line_fill_ + flash_watch_quiet_span)
            return false;
        watch_wanted_ = false;
        return true;
    }
    if (code.resident_at == cache_.evictions())
        return false;
    for (std::uint32_t line = first_line(code); line < end_offset(code); line += XipCache::line_bytes) {
        if (!cache_.holds(line)) {
            watch_wanted_ = true;
            last_line_fill_ = clock_.now(); // the block is about to fill it
            return true;
        }
    }
    return false;
}

std::optional<bool> XipFlash::take_watch_change()
{
    std::optional<bool> change = watch_wanted_;
    watch_wanted_.reset();
    return change;
}

} // namespace veskar::emu
