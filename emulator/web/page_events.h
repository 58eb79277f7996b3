// Everything the page receives, written in one place: each event of the
// stream (/events, server-sent events) and the answer to a command (POST
// /command). The page's side of the same shapes is page/protocol.js; a
// change here is a change there.
//
//   reset    {generation}                          the board started over
//   console  {offset, bytes, line_ends}            console bytes (base64) from
//                                                  `offset` on; [offset, s] per LF
//   status   {t, cycles, speed, paused, times_real_time, wfe_percent, gpio4,
//             tx_active, exchanges, console_bytes}
//   sensor   {humidity, temperature, frame, fault} the sensor's state; humidity
//                                                  and temperature null when the
//                                                  frame does not carry them
//   dht, tx  {start, edges}                        the last exchange / console
//                                                  burst: [us from start, level]
//   end      {exit_status, verdict, t}             the run is over; no more events
//
//   answer   {ok, line[, sensor]}                  a command's answer; `sensor`
//                                                  (the sensor's state) for a
//                                                  sensor command, taken or not
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/virtual_time.h"
#include "sensor/dht11_model.h"

namespace veskar::emu::web::events {

// One event of the stream, framed as server-sent events want it.
std::string framed(std::string_view name, std::string_view json);

std::string reset(std::uint64_t generation);

// `line_ends`: the offset of each LF in the run's console (not in `bytes`)
// with the virtual time it ended.
std::string console(std::uint64_t offset, std::string_view bytes,
                    std::span<const std::pair<std::uint64_t, Picoseconds>> line_ends);

struct Status {
    Picoseconds t = 0;
    std::uint64_t cycles = 0;
    double speed = 1; // times real time; 0 as fast as it goes
    bool paused = false;
    double times_real_time = 0;
    double wfe_percent = 0;
    int gpio4 = 1; // 0, 1 or 2 (both ends driving)
    bool tx_active = false;
    std::uint64_t exchanges = 0;
    std::uint64_t console_bytes = 0;
};
std::string status(const Status &status);

std::string sensor(const sensor::Dht11Config &config);

// A line's level on the wire view: 2 where both ends drive it.
enum class Level : std::uint8_t { low = 0, high = 1, contended = 2 };
struct Edge {
    Picoseconds t;
    Level level;
};
// The `dht` and `tx` events: the edges in time order, the first one's time
// as the record's start.
std::string wire(std::span<const Edge> edges);

// How the run ended: its exit status and the verdict line it printed (empty
// when it printed none).
struct RunEnd {
    int exit_status = 0;
    std::string verdict;
    Picoseconds t = 0;
};
std::string end(const RunEnd &end);

// A command's answer; `sensor_json` (an event's JSON from sensor()) when the
// command was the sensor's.
std::string answer(bool ok, std::string_view line, std::string_view sensor_json = {});

} // namespace veskar::emu::web::events
