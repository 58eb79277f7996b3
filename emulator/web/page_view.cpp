#include "emulator/web/page_view.h"


#include "emulator/web/page_events.h"

namespace veskar::emu::web {

PageView::PageView(Machine &machine, sensor::Dht11Model &sensor, EventHub &hub, WireRecorder &wire)
    : machine_(machine), sensor_(sensor), hub_(hub), wire_(wire), rate_since_wall_(std::chrono::steady_clock::now())
{
}

void PageView::join(ConsoleFeed &console, RunControl &control)
{
    pace_ = &control.pace();
    console.add_sink([this](std::uint8_t byte, Picoseconds at) { console_byte(byte, at); });
    console.add_progress_listener([this](Picoseconds now) { progress(now); });
    control.on_carried_out([this](RunCommand::Kind kind) { carried_out(kind); });
    control.on_reset([this] { reset(); });
}

void PageView::console_byte(std::uint8_t byte, Picoseconds at)
{
    console_ += static_cast<char>(byte);
    if (byte == '\n')
        line_ends_.emplace_back(console_.size() - 1, at);
}

void PageView::flush_console(Picoseconds)
{
    if (console_.empty())
        return;
    hub_.append_console(console_, line_ends_);
    console_total_ += console_.size();
    console_.clear();
    line_ends_.clear();
}

void PageView::progress(Picoseconds now)
{
    flush_console(now);
    // A paused run reports only where a step ends and it stands again
    // (the run's control keeps the pace after this, and blocks there): that
    // place is shown, however soon after the last snapshot it comes.
    publish_snapshots(now, pace_->paused());
}

Picoseconds PageView::finish()
{
    const Picoseconds now = machine_.now();
    flush_console(now);
    publish_snapshots(now, true);
    return now;
}

std::string PageView::status_json(Picoseconds now)
{
    const MachineStats stats = machine_.stats();
    events::Status status;
    status.t = now;
    status.cycles = machine_.cycles_completed();
    status.speed = pace_->speed();
    status.paused = pace_->paused();
    status.times_real_time = times_real_time_;
    status.wfe_percent = now ? 100.0 * static_cast<double>(stats.waiting) / static_cast<double>(now) : 0.0;
    status.gpio4 = wire_.dht_level_now();
    status.tx_active = console_total_ != console_at_last_status_;
    status.exchanges = wire_.exchanges();
    status.console_bytes = console_total_;
    console_at_last_status_ = console_total_;
    return events::status(status);
}

void PageView::publish_snapshots(Picoseconds now, bool now_regardless)
{
    const auto wall = std::chrono::steady_clock::now();
    if (!now_regardless && wall - last_snapshot_ < snapshot_interval)
        return;
    last_snapshot_ = wall;
    // A pause ends the window: time standing still is not the run's speed.
    if (now < rate_since_virtual_ || pace_->paused()) {
        rate_since_wall_ = wall;
        rate_since_virtual_ = now;
        if (pace_->paused())
            times_real_time_ = 0;
    } else if (wall - rate_since_wall_ >= rate_window) {
        const double wall_seconds = std::chrono::duration<double>(wall - rate_since_wall_).count();
        times_real_time_ = static_cast<double>(now - rate_since_virtual_) / 1e12 / wall_seconds;
        rate_since_wall_ = wall;
        rate_since_virtual_ = now;
    }

    hub_.publish(Topic::status, status_json(now));
    std::string sensor_state = events::sensor(sensor_.config());
    if (sensor_state != sensor_shown_) {
        sensor_shown_ = sensor_state;
        hub_.publish(Topic::sensor, std::move(sensor_state));
    }
    if (const auto exchange = wire_.take_exchange())
        hub_.publish(Topic::dht, events::wire(*exchange));
    if (const auto burst = wire_.take_burst())
        hub_.publish(Topic::tx, events::wire(*burst));
}

// The page shows a pause, a new speed or the sensor's new state at once: a
// paused run stands inside the pace and publishes nothing until it moves
// again.
void PageView::carried_out(RunCommand::Kind kind)
{
    if (kind != RunCommand::Kind::step && kind != RunCommand::Kind::reset)
        publish_snapshots(machine_.now(), true);
}

// The machine was reset (the run's control restarted the pace).
void PageView::reset()
{
    console_.clear();
    line_ends_.clear();
    wire_.restart();
    hub_.reset();
    console_total_ = console_at_last_status_ = 0;
    rate_since_wall_ = std::chrono::steady_clock::now();
    rate_since_virtual_ = 0;
    publish_snapshots(machine_.now(), true);
}

} // namespace veskar::emu::web
