// What the DHT11 model does in one soak cycle: a healthy frame, each fault
// the model knows, timing drawn within and just outside the datasheet's
// figures, and high phases on the driver's 0/1 threshold.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string_view>

#include "dht11_model.h"

namespace veskar::soak {

enum class Kind {
    healthy,            // datasheet timing, a random frame
    within_tolerance,   // every phase drawn inside its tolerance
    outside_tolerance,  // every phase drawn just outside it
    on_threshold,       // high phases around 40-41 us
    bad_checksum,
    absent,
    stuck_low,
    truncated,
    glitch,
    late,
};

inline constexpr std::array all_kinds{Kind::healthy,   Kind::within_tolerance, Kind::outside_tolerance,
                               Kind::on_threshold, Kind::bad_checksum, Kind::absent,
                               Kind::stuck_low, Kind::truncated,        Kind::glitch,
                               Kind::late};

std::string_view name_of(Kind kind);

struct Scenario {
    Kind kind = Kind::healthy;
    sensor::Dht11Config sensor;
};

Scenario draw(Kind kind, std::mt19937_64 &random);

} // namespace veskar::soak
