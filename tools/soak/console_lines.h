// The console text a soak cycle must print: the six operator lines, then the
// reading line for the frame the sensor sent, or the failure line.
#pragma once

#include <set>
#include <string>

#include "dht11_model.h"

namespace veskar::soak {

const std::string &operator_lines();
const std::string &failure_line();
std::string reading_line(float humidity, float temperature);

// Every reading line (or the failure line) a correct firmware may print for
// one exchange with `sensor`. The chip's exact poll timing is not known
// here, so the exchange is worked out for a spread of poll costs, release
// times and counter phases: a clear-cut exchange gives one line, one with a
// phase on the 0/1 threshold or a wait on its poll limit may give several.
std::set<std::string> possible_reading_lines(const sensor::Dht11Config &sensor);

} // namespace veskar::soak
