// The console text a soak cycle must print: the six operator lines, then the
// reading line for the frame the sensor sent, or the failure line.
#pragma once

#include <array>
#include <set>
#include <string>

#include "dht11_model.h"

namespace veskar::soak {

const std::string &operator_lines();
const std::string &failure_line();
std::string reading_line(float humidity, float temperature);

// What a correct firmware may print as its last line for one exchange with
// a sensor. The chip's exact poll timing is not known here, so the exchange
// is worked out for a spread of poll costs, release times and counter
// phases. That settles every clear-cut exchange; a high phase close to the
// 0/1 threshold may be read either way depending on where the counter ticks,
// so such bits are left open and any frame they can spell is allowed.
class Expectation {
public:
    explicit Expectation(const sensor::Dht11Config &sensor);

    bool allows(const std::string &line) const;
    // More than one line may be right.
    bool open() const { return sampled_.size() > 1 || open_bits_ > 0; }

private:
    bool spells_a_frame(const std::string &line) const;

    std::set<std::string> sampled_;
    // For each bit of the frame, whether a 0 and whether a 1 may be read.
    std::array<std::array<bool, 2>, 40> bit_may_be_{};
    int open_bits_ = 0;
};

} // namespace veskar::soak
