// Where the run's thread leaves what the pages show, and where each page's
// event stream picks it up: the console's bytes (kept, so a page opened late
// or reconnecting gets them all) and the latest of each snapshot (status,
// sensor, wire views). The run's thread never waits for a page: it appends
// and replaces under a short lock; each page's stream takes its share on its
// own server thread. Memory is bounded whatever the pages do.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/virtual_time.h"

namespace veskar::emu::web {

enum class Topic : std::uint8_t { status, sensor, dht, tx };
constexpr std::size_t topic_count = 4;

class EventHub {
public:
    // The console bytes kept for late pages; older ones are dropped.
    static constexpr std::size_t console_kept = std::size_t{8} << 20;
    // The most console bytes one event carries.
    static constexpr std::size_t console_event_max = std::size_t{48} << 10;

    // --- the run's thread ---
    // Console bytes, with the virtual time at which each line (LF) ended,
    // as offsets into `bytes`.
    void append_console(std::string_view bytes, const std::vector<std::pair<std::size_t, Picoseconds>> &line_ends);
    void publish(Topic topic, std::string json);
    // The board was reset: the console starts over on every page.
    void reset();
    // The run is over: every stream gets what is left, then the `end` event
    // (`json`), then ends; a stream opened later gets them at once.
    void end(std::string json);
    // After end(): waits up to `wait` until every open stream has sent it.
    // False if one had not by then.
    bool wait_until_ended(std::chrono::milliseconds wait);
    // The server is going: every stream ends, told or not.
    void close();

    // --- a page's stream ---
    struct Cursor {
        std::uint64_t generation = UINT64_MAX; // none seen yet
        std::uint64_t console_offset = 0;
        std::array<std::uint64_t, topic_count> versions{};
        bool end_composed = false; // the end is in what this stream is sending
        bool told_end = false;     // and the stream has sent it and closed
    };
    // A stream's place, counted as open until the pointer goes.
    std::shared_ptr<Cursor> open_stream();
    // Waits up to `wait` for news for `cursor`, then appends the events to
    // `out` (a comment when there is none, which finds a closed page). False
    // once there is nothing more to send: the hub is closed, or this stream
    // has sent the end.
    bool next(Cursor &cursor, std::string &out, std::chrono::milliseconds wait);
    // The stream has written all next() gave it and closed: if the end was
    // in it, the page has been told, and the run may exit without cutting
    // the stream off.
    void finished(Cursor &cursor);

private:
    bool news_for(const Cursor &cursor) const;
    void console_event(Cursor &cursor, std::string &out) const;
    void stream_done(const Cursor &cursor);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    std::string end_; // the end event's JSON, once the run is over
    std::size_t streams_untold_ = 0;
    std::uint64_t generation_ = 0;
    std::string console_;            // bytes from console_base_ on
    std::uint64_t console_base_ = 0; // offset of console_[0] in the run's console
    std::vector<std::pair<std::uint64_t, Picoseconds>> line_ends_; // absolute offsets
    std::array<std::string, topic_count> snapshots_;
    std::array<std::uint64_t, topic_count> versions_{};
};

} // namespace veskar::emu::web
