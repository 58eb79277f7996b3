// The page's wire view, recorded as the board tells its line changes: the
// latest whole DHT11 exchange (from the chip's start pulse until the line
// has stood high a while) and the latest burst of console characters on TX
// (characters sent back to back; the firmware's reading line is a burst of
// its own, between the sensor's exchange and the report pause). Each is
// handed out once, as edges, when it is complete; the page decodes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "emulator/board/line_observer.h"
#include "emulator/web/page_events.h"

namespace veskar::emu::web {

class WireRecorder final : public LineObserver {
public:
    // The DHT11's exchange is over once the line has stood high this long
    // (its end low is 50 us; the next start pulse comes seconds later; a
    // late sensor answers 5 ms after the start pulse, which the wire view
    // shows, long after the firmware stopped waiting)...
    static constexpr Picoseconds exchange_idle = milliseconds(20);
    // ... or, whatever the line does (a sensor stuck low), this long after
    // the start pulse began: an 18-20 ms start pulse, a response within
    // 40 us (5 ms for a late one) and about 4 ms of bits.
    static constexpr Picoseconds exchange_longest = milliseconds(60);
    // Characters further apart than this begin a new burst (one character
    // at 115200 baud lasts 87 us).
    static constexpr Picoseconds burst_gap = milliseconds(1);
    // Edges kept per record: far above one exchange (84) or one report (a
    // few thousand); a record that would grow past it starts afresh.
    static constexpr std::size_t edges_max = 16384;

    void line_changed(Line line, Picoseconds t, LineValue value) override;
    void settled(Picoseconds t) override;
    Picoseconds settle_by() const override;
    void finished(Picoseconds t) override { settled(t + exchange_longest); }

    // The latest complete record not yet taken: its edges in time order.
    using Edges = std::vector<events::Edge>;
    std::optional<Edges> take_exchange();
    std::optional<Edges> take_burst();
    // The sensor line's level as last told: 0, 1 or 2 (both ends driving).
    int dht_level_now() const;
    // Complete exchanges seen so far.
    std::uint64_t exchanges() const { return exchanges_done_; }

    // The machine was reset: whatever was under way is forgotten.
    void restart();

private:
    struct Edge {
        Picoseconds t;
        LineValue value;
    };
    struct Record {
        std::vector<Edge> edges;
        bool open() const { return !edges.empty(); }
    };

    static Edges edges_of(const Record &record);

    Record exchange_, burst_;
    LineValue dht_level_ = LineValue::high;
    // Kept as they came and turned into the page's edges only when taken: at
    // full speed many complete between two snapshots, and only the latest is
    // ever shown.
    std::optional<Record> exchange_done_, burst_done_;
    std::uint64_t exchanges_done_ = 0;
};

} // namespace veskar::emu::web
