/*
 * Builds the JSON bodies of the page's events and command answers with string concatenation and
 * snprintf; framed() then wraps a body as one server-sent event. Virtual times in picoseconds are
 * written as seconds, console bytes travel as base64 inside a JSON string so any byte arrives
 * unchanged, and free text passes through json_string. Each builder stands alone: a caller makes
 * the body, then frames it.
 */
#include "emulator/web/page_events.h"

#include <cstdio>

#include "emulator/web/json_text.h"
#include "sensor/dht11_options.h"
#include "sensor/sensor_command.h"

namespace veskar::emu::web::events {

namespace {

// Picoseconds over 1e12 with nine decimals, to the nanosecond: 1500000 ps gives "0.000001500".
std::string seconds(Picoseconds t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9f", static_cast<double>(t) / 1e12);
    return text;
}

const char *boolean(bool value) { return value ? "true" : "false"; }

std::string tenths_or_null(const std::optional<sensor::Tenths> &value)
{
    return value ? sensor::format_tenths(*value) : "null";
}

} // namespace

// The body rides on a single data line, so it must hold no raw newline; a blank line ends the
// event.
std::string framed(std::string_view name, std::string_view json)
{
    std::string out = "event: ";
    out += name;
    out += "\ndata: ";
    out += json;
    out += "\n\n";
    return out;
}

std::string reset(std::uint64_t generation) { return "{\"generation\":" + std::to_string(generation) + "}"; }

std::string console(std::uint64_t offset, std::string_view bytes,
                    std::span<const std::pair<std::uint64_t, Picoseconds>> line_ends)
{
    std::string lines;
    // Each line end as [offset,seconds], a comma before all but the first.
    for (const auto &[at, t] : line_ends)
        lines += (lines.empty() ? "[" : ",[") + std::to_string(at) + "," + seconds(t) + "]";
    return "{\"offset\":" + std::to_string(offset) + ",\"bytes\":" + json_string(base64(bytes)) + ",\"line_ends\":[" +
           lines + "]}";
}

std::string status(const Status &s)
{
    char text[512];
    // %g prints the speed without trailing zeros, so 0 (as fast as it goes) is "0" and 100 is
    // "100"; the 64-bit counters are cast to match %llu.
    std::snprintf(text, sizeof text,
                  "{\"t\":%.6f,\"cycles\":%llu,\"speed\":%g,\"paused\":%s,\"times_real_time\":%.1f,\"wfe_percent\":%.2f,"
                  "\"gpio4\":%d,\"tx_active\":%s,\"exchanges\":%llu,\"console_bytes\":%llu}",
                  static_cast<double>(s.t) / 1e12, static_cast<unsigned long long>(s.cycles), s.speed, boolean(s.paused),
                  s.times_real_time, s.wfe_percent, s.gpio4, boolean(s.tx_active),
                  static_cast<unsigned long long>(s.exchanges), static_cast<unsigned long long>(s.console_bytes));
    return text;
}

std::string sensor(const sensor::Dht11Config &config)
{
    // When the frame carries no readings, humidity and temperature both go out as null.
    const auto values = sensor::frame_values(config.frame);
    std::string frame;
    for (const std::uint8_t byte : config.frame)
        frame += (frame.empty() ? "" : ",") + std::to_string(byte);
    // No fault is written as "none" here rather than asked of fault_name.
    const std::string_view fault = config.fault == sensor::Dht11Fault::none ? "none" : sensor::fault_name(config.fault);
    return "{\"humidity\":" + tenths_or_null(values ? std::optional(values->humidity) : std::nullopt) +
           ",\"temperature\":" + tenths_or_null(values ? std::optional(values->temperature) : std::nullopt) +
           ",\"frame\":[" + frame + "],\"fault\":" + json_string(fault) + "}";
}

std::string wire(std::span<const Edge> edges)
{
    // Edges are timed from the first one; an empty list gives start 0 and no edges.
    const Picoseconds start = edges.empty() ? 0 : edges.front().t;
    std::string json = "{\"start\":" + seconds(start) + ",\"edges\":[";
    char edge[48];
    bool first = true;
    for (const Edge &e : edges) {
        // The difference over 1e6 is microseconds with three decimals: an edge 80000000 ps after
        // the start is 80.000.
        std::snprintf(edge, sizeof edge, "%s[%.3f,%d]", first ? "" : ",", static_cast<double>(e.t - start) / 1e6,
                      static_cast<int>(e.level));
        json += edge;
        first = false;
    }
    return json + "]}";
}

std::string end(const RunEnd &end)
{
    return "{\"exit_status\":" + std::to_string(end.exit_status) + ",\"verdict\":" + json_string(end.verdict) +
           ",\"t\":" + seconds(end.t) + "}";
}

std::string answer(bool ok, std::string_view line, std::string_view sensor_json)
{
    std::string json = std::string("{\"ok\":") + boolean(ok) + ",\"line\":" + json_string(line);
    // `sensor_json` is already JSON, so it is inserted as is; an empty one leaves the key out.
    if (!sensor_json.empty())
        json += ",\"sensor\":" + std::string(sensor_json);
    return json + "}";
}

} // namespace veskar::emu::web::events
