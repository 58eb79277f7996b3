#include "emulator/web/wire_recorder.h"

#include <algorithm>
#include <utility>

namespace veskar::emu::web {

namespace {

events::Level level_of(LineValue value)
{
    switch (value) {
    case LineValue::low: return events::Level::low;
    case LineValue::high: return events::Level::high;
    case LineValue::unknown: return events::Level::contended;
    }
    return events::Level::contended;
}

} // namespace

WireRecorder::Edges WireRecorder::edges_of(const Record &record)
{
    Edges edges;
    edges.reserve(record.edges.size());
    for (const Edge &edge : record.edges)
        edges.push_back({edge.t, level_of(edge.value)});
    return edges;
}

void WireRecorder::line_changed(Line line, Picoseconds t, LineValue value)
{
    // The UART tells every bit; only changes are worth keeping.
    if (line == Line::uart_tx && burst_.open() && burst_.edges.back().value == value)
        return;
    if (line == Line::dht) {
        // An exchange begins where the chip pulls the idle line low.
        if (!exchange_.open() && value == LineValue::low && dht_level_ != LineValue::low)
            exchange_.edges.push_back({t, value});
        else if (exchange_.open())
            exchange_.edges.push_back({t, value});
        dht_level_ = value;
        if (exchange_.edges.size() > edges_max)
            exchange_.edges.clear();
        return;
    }
    if (burst_.open() && t > burst_.edges.back().t + burst_gap)
        burst_done_ = std::exchange(burst_, Record{});
    burst_.edges.push_back({t, value});
    if (burst_.edges.size() > edges_max)
        burst_.edges.clear();
}

void WireRecorder::settled(Picoseconds t)
{
    if (exchange_.open()) {
        const Edge &last = exchange_.edges.back();
        const bool idle = last.value == LineValue::high && t >= last.t + exchange_idle;
        if (idle || t >= exchange_.edges.front().t + exchange_longest) {
            exchange_done_ = std::exchange(exchange_, Record{});
            ++exchanges_done_;
        }
    }
    if (burst_.open() && t > burst_.edges.back().t + burst_gap)
        burst_done_ = std::exchange(burst_, Record{});
}

// The moments settled() closes a record at, if no edge comes first.
Picoseconds WireRecorder::settle_by() const
{
    Picoseconds by = never;
    if (exchange_.open()) {
        const Edge &last = exchange_.edges.back();
        by = exchange_.edges.front().t + exchange_longest;
        if (last.value == LineValue::high)
            by = std::min(by, last.t + exchange_idle);
    }
    if (burst_.open())
        by = std::min(by, burst_.edges.back().t + burst_gap + 1);
    return by;
}

int WireRecorder::dht_level_now() const { return static_cast<int>(level_of(dht_level_)); }

std::optional<WireRecorder::Edges> WireRecorder::take_exchange()
{
    const std::optional<Record> record = std::exchange(exchange_done_, std::nullopt);
    return record ? std::optional(edges_of(*record)) : std::nullopt;
}

std::optional<WireRecorder::Edges> WireRecorder::take_burst()
{
    const std::optional<Record> record = std::exchange(burst_done_, std::nullopt);
    return record ? std::optional(edges_of(*record)) : std::nullopt;
}

void WireRecorder::restart()
{
    exchange_.edges.clear();
    burst_.edges.clear();
    dht_level_ = LineValue::high;
}

} // namespace veskar::emu::web
