// The flash as the core reaches it: through the XIP cache (RP2350 datasheet
// §4.4.1), a miss costing one QSPI line read by the QMI. Code blocks and
// data loads (literal pools, strings, tables) both come this way.
//
// Data loads can be seen only through a Unicorn memory hook, which sends
// every load from any memory down its slow path; this class decides when
// that watch is worth having, and the core puts it on or takes it off.
#pragma once

#include <cstdint>
#include <optional>

#include "emulator/devices/xip_cache.h"
#include "emulator/time/core_clock.h"
#include "emulator/devices/qmi.h"

namespace veskar::emu {

// A run of code in flash, and what the cache knew of it.
struct FlashCode {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    // The cache's eviction count when all its lines were last found
    // resident: while it stands, they still are.
    std::uint64_t resident_at = UINT64_MAX;
};

class XipFlash {
public:
    XipFlash(Qmi &qmi, CoreClock &clock) : qmi_(qmi), clock_(clock) {}

    // Every line of the code was in the cache when last looked at, and none
    // has been evicted since: it fetches nothing.
    bool resident(const FlashCode &code) const { return code.resident_at == cache_.evictions(); }
    // The cycles the code's missing lines take to fetch; each miss is one
    // QSPI read, chained onto the one before when it follows it closely.
    std::uint64_t fetch(FlashCode &code);
    // The code has run: the flash streamed its lines as it went.
    void code_ran() { qmi_.lines_consumed_until(clock_.cycles()); }
    // A data load of `size` bytes at `address` in flash: a miss stalls it.
    void load(std::uint32_t address, unsigned size);
    // Whether every line of [from, to] is in the cache.
    bool holds(std::uint32_t from, std::uint32_t to) const;
    // The same for a range looked at again and again: `held_at` keeps the
    // eviction count when all its lines were last found in the cache (as
    // FlashCode::resident_at does); while it stands, they still are.
    bool holds(std::uint32_t from, std::uint32_t to, std::uint64_t &held_at) const
    {
        if (held_at == cache_.evictions())
            return true;
        if (!holds(from, to))
            return false;
        held_at = cache_.evictions();
        return true;
    }

    // Before code in flash runs, with the load watch on or off: whether it
    // is to change first.
    bool watch_change_due(const FlashCode &code, bool watching);
    // The change decided on, once.
    std::optional<bool> take_watch_change();
    // The cache starts empty: loads may miss from the start.
    void want_watch() { watch_wanted_ = true; }

private:
    XipCache cache_;
    Qmi &qmi_;
    CoreClock &clock_;
    Picoseconds last_line_fill_ = 0;
    std::optional<bool> watch_wanted_; // a change to make between runs of the core
};

} // namespace veskar::emu
