#include "emulator/web/wire_recorder.h"

#include <cstdio>
#include <utility>

namespace veskar::emu::web {

namespace {

int level_number(LineValue value)
{
    switch (value) {
    case LineValue::low: return 0;
    case LineValue::high: return 1;
    case LineValue::unknown: return 2;
    }
    return 2;
}

} // namespace

std::string WireRecorder::to_json(const Record &record)
{
    const Picoseconds start = record.edges.front().t;
    char number[48];
    std::snprintf(number, sizeof number, "%.9f", static_cast<double>(start) / 1e12);
    std::string json = std::string("{\"start\":") + number + ",\"edges\":[";
    bool first = true;
    for (const Edge &edge : record.edges) {
        std::snprintf(number, sizeof number, "%s[%.3f,%d]", first ? "" : ",",
                      static_cast<double>(edge.t - start) / 1e6, level_number(edge.value));
        json += number;
        first = false;
    }
    return json + "]}";
}

void WireRecorder::line_changed(Line line, Picoseconds t, LineValue value)
{
    // The UART tells every bit; only changes are worth keeping.
    if (line == Line::uart_tx && burst_.open() && burst_.edges.back().value == value)
        return;
    if (line == Line::dht) {
        // An exchange begins where the host pulls the idle line low.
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

int WireRecorder::dht_level_now() const { return level_number(dht_level_); }

std::optional<std::string> WireRecorder::take_exchange()
{
    const std::optional<Record> record = std::exchange(exchange_done_, std::nullopt);
    return record ? std::optional(to_json(*record)) : std::nullopt;
}

std::optional<std::string> WireRecorder::take_burst()
{
    const std::optional<Record> record = std::exchange(burst_done_, std::nullopt);
    return record ? std::optional(to_json(*record)) : std::nullopt;
}

void WireRecorder::restart()
{
    exchange_.edges.clear();
    burst_.edges.clear();
    dht_level_ = LineValue::high;
}

} // namespace veskar::emu::web
