// One clock's future: each device that changes by itself with time (an
// alarm coming due, say) puts its next such moment here and is called back
// once virtual time reaches it. The run loop, the NVIC and WFE ask this one
// queue instead of asking each device.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "base/virtual_time.h"

namespace veskar::emu {

class EventScheduler {
public:
    using Source = unsigned;

    // A device's slot for one kind of event; `fire` is called with the
    // event's own time, which may lie before now.
    Source add_source(std::function<void(Picoseconds at)> fire);
    // `raises_irq`: the interrupt line the event drives high, so a WFE can
    // tell whether it wakes the core. Replaces what the source had.
    void schedule(Source source, Picoseconds at, std::optional<unsigned> raises_irq = std::nullopt);
    void cancel(Source source) { schedule(source, never); }

    Picoseconds next_due() const { return next_due_; }
    // Fires every event due by `now`, earliest first (one that fires may
    // schedule another).
    void run_due(Picoseconds now);
    // The earliest event that raises a line `wakes` accepts, or `never`.
    Picoseconds next_wake(const std::function<bool(unsigned irq)> &wakes) const;

private:
    struct Event {
        Picoseconds at = never;
        std::optional<unsigned> irq;
        std::function<void(Picoseconds)> fire;
    };
    void find_next();

    std::vector<Event> events_;
    Picoseconds next_due_ = never;
    Source next_ = 0;
};

} // namespace veskar::emu
