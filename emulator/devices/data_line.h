// The DHT11's data wire: the chip pin's drive and pull meet the device's
// open-drain output (resolved by sensor::line_level). Keeps the device told
// of the pin's drive in time order, notes every stretch in which the pin
// drives the wire high while the device pulls it low, and optionally
// reports every change of the wire's state for a trace. While someone
// watches the wire (a trace, or the pin driving high, when the two ends can
// fight), each of the device's own changes is an event on the chip's
// scheduler, seen when it happens rather than when the line is next read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>

#include "base/virtual_time.h"
#include "emulator/time/event_scheduler.h"
#include "sensor/line_device.h"

namespace veskar::emu {

// What is on the wire: a level, or the pin driving high against the
// device's pull to low. The pin then wins what the chip reads (see
// sensor::line_level), but neither end decides the wire on its own.
enum class WireState : std::uint8_t { low, high, contended };

// Stretches of contention since the start: how many began, and the longest
// (the one still going counts up to the last time the line was looked at).
struct LineContention {
    std::uint64_t count = 0;
    Picoseconds longest = 0;
};

class DataLine {
public:
    // `device` may be null: nothing attached, the line follows the pad.
    explicit DataLine(sensor::LineDevice *device) : device_(device) {}

    // Changes of the wire's state, in time order; set before the run starts.
    void on_change(std::function<void(Picoseconds, WireState)> callback);
    // Puts the device's next change on `events` whenever the wire is
    // watched; call once, before the run starts.
    void schedule_changes_on(EventScheduler &events);

    void set_pin(Picoseconds now, sensor::HostDrive drive, sensor::Pull pull);
    // The level the chip reads at `now`. Kept from the last look until the
    // device's next change (polling loops read it many times in between).
    bool level(Picoseconds now)
    {
        if (now >= level_from_ && now < level_until_ && now < scheduled_ && revision() == level_revision_) [[likely]] {
            looked_to_ = std::max(looked_to_, now);
            return level_high_;
        }
        return look(now);
    }
    // When the device's output may next change by itself, or `never`
    // (known without asking while the level last read still holds).
    Picoseconds next_change(Picoseconds now) const
    {
        if (now >= level_from_ && now < level_until_ && revision() == level_revision_)
            return level_until_;
        return device_next_change(now);
    }
    LineContention contention() const;
    // Every change of the wire before this time has been reported (the
    // device's next change waits on the scheduler); `never` when none waits.
    Picoseconds reported_before() const { return scheduled_; }

private:
    bool look(Picoseconds now);
    Picoseconds device_next_change(Picoseconds now) const;
    void forget_level() { level_until_ = 0; }
    std::uint64_t revision() const { return device_ ? device_->revision() : 0; }
    WireState state_at(Picoseconds t);
    void note(Picoseconds t);
    void catch_up(Picoseconds now);
    bool watched() const;
    void schedule_next_change();

    sensor::LineDevice *device_;
    std::function<void(Picoseconds, WireState)> on_change_;
    EventScheduler *events_ = nullptr;
    EventScheduler::Source change_event_ = 0;
    Picoseconds scheduled_ = never; // the device's change on the scheduler
    sensor::HostDrive drive_ = sensor::HostDrive::released;
    sensor::Pull pull_ = sensor::Pull::down; // pad reset state
    Picoseconds looked_to_ = 0;              // the device's edges are accounted for until here
    WireState reported_ = WireState::low;
    std::optional<Picoseconds> contended_since_;
    LineContention contention_;
    // The level last read holds over [level_from_, level_until_) while the
    // device's revision stays as it was.
    Picoseconds level_from_ = 0;
    Picoseconds level_until_ = 0;
    std::uint64_t level_revision_ = 0;
    bool level_high_ = false;
};

} // namespace veskar::emu
