#include "emulator/bus/watchpoints.h"

#include <algorithm>

namespace veskar::emu {

namespace {

bool overlaps(std::uint32_t a, std::uint32_t a_length, std::uint32_t b, std::uint32_t b_length)
{
    return std::uint64_t{a} < std::uint64_t{b} + b_length && std::uint64_t{b} < std::uint64_t{a} + a_length;
}

bool watches(debug::WatchKind kind, bool write)
{
    return kind == debug::WatchKind::access || (kind == debug::WatchKind::write) == write;
}

} // namespace

bool Watchpoints::add(std::uint32_t address, std::uint32_t length, debug::WatchKind kind)
{
    if (length == 0)
        return false;
    const Watch watch{address, length, kind};
    if (std::find(watches_.begin(), watches_.end(), watch) == watches_.end())
        watches_.push_back(watch);
    return true;
}

bool Watchpoints::remove(std::uint32_t address, std::uint32_t length, debug::WatchKind kind)
{
    const auto found = std::find(watches_.begin(), watches_.end(), Watch{address, length, kind});
    if (found == watches_.end())
        return false;
    watches_.erase(found);
    return true;
}

bool Watchpoints::covers(std::uint32_t from, std::uint32_t length) const
{
    return std::any_of(watches_.begin(), watches_.end(),
                       [&](const Watch &w) { return overlaps(w.address, w.length, from, length); });
}

bool Watchpoints::watches_reads() const
{
    return std::any_of(watches_.begin(), watches_.end(), [](const Watch &w) { return w.kind != debug::WatchKind::write; });
}

void Watchpoints::access(std::uint32_t address, unsigned size, bool write)
{
    if (hit_)
        return;
    for (const Watch &w : watches_) {
        if (watches(w.kind, write) && overlaps(w.address, w.length, address, size)) {
            debug::StopEvent event;
            event.kind = debug::StopEvent::Kind::watchpoint;
            event.watch_address = std::max(address, w.address);
            event.watch_kind = w.kind;
            hit_ = event;
            return;
        }
    }
}

std::optional<debug::StopEvent> Watchpoints::take_hit()
{
    std::optional<debug::StopEvent> hit = hit_;
    hit_.reset();
    return hit;
}

} // namespace veskar::emu
