// An oscillator or PLL that a clock generator can select.
#pragma once

#include <cstdint>
#include <functional>

#include "base/virtual_time.h"

namespace veskar::emu {

class ClockSource {
public:
    virtual ~ClockSource() = default;
    // 0 while the source gives no usable clock at `now` (off, starting up,
    // not locked).
    virtual std::uint64_t hz(Picoseconds now) const = 0;
    // When a source that is not running yet will start by itself, or never.
    virtual Picoseconds running_from() const = 0;
};

// Told when a source starts, stops or changes speed, so the clock tree can
// check the generators that depend on it.
using SourceChanged = std::function<void()>;

} // namespace veskar::emu
