#include "emulator/web/event_hub.h"

#include <algorithm>
#include <cstdio>

#include "emulator/web/page_events.h"

namespace veskar::emu::web {

namespace {

constexpr std::array<std::string_view, topic_count> topic_names{"status", "sensor", "dht", "tx"};
// Line ends kept for late pages: far more than the lines in console_kept.
constexpr std::size_t line_ends_kept = 1 << 18;

} // namespace

void EventHub::append_console(std::string_view bytes, const std::vector<std::pair<std::size_t, Picoseconds>> &line_ends)
{
    {
        const std::lock_guard lock(mutex_);
        const std::uint64_t start = console_base_ + console_.size();
        for (const auto &[offset, t] : line_ends)
            line_ends_.emplace_back(start + offset, t);
        console_ += bytes;
        if (console_.size() > console_kept) {
            const std::size_t drop = console_.size() - console_kept / 2;
            console_.erase(0, drop);
            console_base_ += drop;
        }
        if (line_ends_.size() > line_ends_kept)
            line_ends_.erase(line_ends_.begin(), line_ends_.begin() + static_cast<std::ptrdiff_t>(line_ends_kept / 2));
    }
    changed_.notify_all();
}

void EventHub::publish(Topic topic, std::string json)
{
    {
        const std::lock_guard lock(mutex_);
        const auto i = static_cast<std::size_t>(topic);
        snapshots_[i] = std::move(json);
        ++versions_[i];
    }
    changed_.notify_all();
}

void EventHub::reset()
{
    {
        const std::lock_guard lock(mutex_);
        ++generation_;
        console_base_ += console_.size();
        console_.clear();
        line_ends_.clear();
    }
    changed_.notify_all();
}

void EventHub::end(std::string json)
{
    {
        const std::lock_guard lock(mutex_);
        end_ = std::move(json);
    }
    changed_.notify_all();
}

bool EventHub::wait_until_ended(std::chrono::milliseconds wait)
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, wait, [&] { return streams_untold_ == 0; });
}

std::shared_ptr<EventHub::Cursor> EventHub::open_stream()
{
    {
        const std::lock_guard lock(mutex_);
        ++streams_untold_;
    }
    // The hub outlives the server and so every stream's cursor.
    return std::shared_ptr<Cursor>(new Cursor, [this](Cursor *cursor) {
        stream_done(*cursor);
        delete cursor;
    });
}

void EventHub::stream_done(const Cursor &cursor)
{
    {
        const std::lock_guard lock(mutex_);
        if (!cursor.told_end)
            --streams_untold_;
    }
    changed_.notify_all();
}

void EventHub::close()
{
    {
        const std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool EventHub::news_for(const Cursor &cursor) const
{
    return closed_ || !end_.empty() || cursor.generation != generation_ || cursor.console_offset < console_base_ + console_.size() ||
           cursor.versions != versions_;
}

void EventHub::console_event(Cursor &cursor, std::string &out) const
{
    const std::uint64_t from = std::max(cursor.console_offset, console_base_);
    const std::uint64_t end = console_base_ + console_.size();
    if (from >= end)
        return;
    const std::uint64_t to = std::min(end, from + console_event_max);
    const std::string_view bytes = std::string_view(console_).substr(from - console_base_, to - from);
    const auto first = std::ranges::lower_bound(line_ends_, from, {}, &std::pair<std::uint64_t, Picoseconds>::first);
    auto last = first;
    while (last != line_ends_.end() && last->first < to)
        ++last;
    out += events::framed("console", events::console(from, bytes, {first, last}));
    cursor.console_offset = to;
}

bool EventHub::next(Cursor &cursor, std::string &out, std::chrono::milliseconds wait)
{
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return news_for(cursor); });
    if (closed_ || cursor.end_composed)
        return false;
    if (cursor.generation != generation_) {
        out += events::framed("reset", events::reset(generation_));
        cursor.generation = generation_;
        cursor.console_offset = console_base_;
    }
    for (std::size_t i = 0; i < topic_count; ++i)
        if (cursor.versions[i] != versions_[i]) {
            cursor.versions[i] = versions_[i];
            out += events::framed(topic_names[i], snapshots_[i]);
        }
    console_event(cursor, out);
    // What is left goes first, in pieces as large as a console event: the
    // end follows once the console is through.
    if (!end_.empty() && cursor.console_offset >= console_base_ + console_.size()) {
        out += events::framed("end", end_);
        cursor.end_composed = true;
    }
    if (out.empty())
        out = ": idle\n\n";
    return true;
}

void EventHub::finished(Cursor &cursor)
{
    {
        const std::lock_guard lock(mutex_);
        if (!cursor.end_composed || cursor.told_end)
            return;
        cursor.told_end = true;
        --streams_untold_;
    }
    changed_.notify_all();
}

} // namespace veskar::emu::web
