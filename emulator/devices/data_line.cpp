#include "emulator/devices/data_line.h"

#include <algorithm>

namespace veskar::emu {

WireState DataLine::state_at(Picoseconds t)
{
    const bool pulled_low = device_ && device_->pulls_low(t);
    if (pulled_low && drive_ == sensor::HostDrive::high)
        return WireState::contended;
    return sensor::line_level(drive_, pulled_low, pull_) ? WireState::high : WireState::low;
}

// The wire's state from `t` on: counts contention, and reports a change.
void DataLine::note(Picoseconds t)
{
    const WireState state = state_at(t);
    if (state == WireState::contended && !contended_since_) {
        contended_since_ = t;
        ++contention_.count;
    } else if (state != WireState::contended && contended_since_) {
        contention_.longest = std::max(contention_.longest, t - *contended_since_);
        contended_since_.reset();
    }
    if (on_change_ && state != reported_) {
        reported_ = state;
        on_change_(t, state);
    }
}

// Every one of the device's edges for a trace, and while the pin drives
// high (the only time the two can fight) to see contention start.
bool DataLine::watched() const { return device_ && (on_change_ || drive_ == sensor::HostDrive::high); }

void DataLine::on_change(std::function<void(Picoseconds, WireState)> callback)
{
    on_change_ = std::move(callback);
    schedule_next_change();
}

void DataLine::schedule_changes_on(EventScheduler &events)
{
    events_ = &events;
    // An event may come after a register access already looked past it:
    // catching up then has nothing left to do before the next change.
    change_event_ = events.add_source([this](Picoseconds at) {
        scheduled_ = never;
        catch_up(at);
        schedule_next_change();
    });
    schedule_next_change();
}

void DataLine::schedule_next_change()
{
    if (!events_)
        return;
    Picoseconds next = watched() ? device_->next_change(looked_to_) : never;
    if (next <= looked_to_)
        next = never; // nothing ahead (see catch_up)
    if (next == scheduled_)
        return;
    forget_level();
    scheduled_ = next;
    events_->schedule(change_event_, next);
}

// Accounts for the device's watched edges between the last look and `now`.
void DataLine::catch_up(Picoseconds now)
{
    if (watched()) {
        while (true) {
            const Picoseconds t = device_->next_change(looked_to_);
            if (t > now || t <= looked_to_)
                break;
            looked_to_ = t;
            note(t);
        }
    }
    looked_to_ = std::max(looked_to_, now);
}

void DataLine::set_pin(Picoseconds now, sensor::HostDrive drive, sensor::Pull pull)
{
    catch_up(now);
    const bool drive_changed = drive != drive_;
    drive_ = drive;
    pull_ = pull;
    forget_level();
    if (drive_changed && device_)
        device_->host_drive_changed(now, drive);
    note(now);
    schedule_next_change();
}

bool DataLine::look(Picoseconds now)
{
    catch_up(now);
    // Looking past the scheduled change moves it on (its event would find
    // nothing left to do).
    if (scheduled_ <= looked_to_)
        schedule_next_change();
    level_high_ = state_at(now) != WireState::low;
    level_from_ = now;
    level_until_ = device_next_change(now);
    level_revision_ = revision();
    return level_high_;
}

Picoseconds DataLine::device_next_change(Picoseconds now) const
{
    if (!device_)
        return never;
    return device_->next_change(now);
}

LineContention DataLine::contention() const
{
    LineContention c = contention_;
    if (contended_since_)
        c.longest = std::max(c.longest, looked_to_ - *contended_since_);
    return c;
}

} // namespace veskar::emu
