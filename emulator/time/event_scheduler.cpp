#include "emulator/time/event_scheduler.h"

namespace veskar::emu {

EventScheduler::Source EventScheduler::add_source(std::function<void(Picoseconds at)> fire)
{
    events_.push_back(Event{never, std::nullopt, std::move(fire)});
    return static_cast<Source>(events_.size() - 1);
}

void EventScheduler::schedule(Source source, Picoseconds at, std::optional<unsigned> raises_irq)
{
    Event &event = events_.at(source);
    event.at = at;
    event.irq = raises_irq;
    if (at <= next_due_) {
        next_due_ = at;
        next_ = source;
    } else if (source == next_) {
        find_next();
    }
}

// Runs after every event: the scan keeps its minimum in locals rather than
// in the members, which the compiler would otherwise store and reload on
// every step.
void EventScheduler::find_next()
{
    Picoseconds due = never;
    Source next = next_;
    const Source count = static_cast<Source>(events_.size());
    for (Source s = 0; s < count; ++s) {
        if (events_[s].at < due) {
            due = events_[s].at;
            next = s;
        }
    }
    next_due_ = due;
    next_ = next;
}

void EventScheduler::run_due(Picoseconds now)
{
    while (next_due_ != never && next_due_ <= now) {
        Event &event = events_[next_];
        const Picoseconds at = event.at;
        event.at = never;
        event.irq.reset();
        find_next();
        event.fire(at);
    }
}

Picoseconds EventScheduler::next_wake(const std::function<bool(unsigned irq)> &wakes) const
{
    Picoseconds wake = never;
    for (const Event &event : events_)
        if (event.at < wake && event.irq && wakes(*event.irq))
            wake = event.at;
    return wake;
}

} // namespace veskar::emu
