// Plays one fuzz input to a DHT11 driver on the host board and checks every
// promise a read makes, whatever the line did: the poll bound, the outputs
// left alone on failure, the exact reading on success, the pin left released
// with its latch high, silence on standard output.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "waveform.h"

namespace veskar::fuzz {

// The driver under test: the firmware's own functions, or a broken stand-in
// that shows an oracle catches what it should.
struct Driver {
    void (*init)(std::uint8_t pin);
    bool (*read)(float *humidity, float *temperature);
};

Driver firmware_driver();

struct ReadOutcome {
    bool returned = false;
    std::uint64_t polls = 0;
};

struct Verdict {
    std::vector<ReadOutcome> reads; // one per dht11_read call
    std::vector<std::string> violations;
};

Verdict check_reads(const Waveform &waveform, const Driver &driver);

inline Verdict check_input(std::span<const std::uint8_t> input, const Driver &driver)
{
    return check_reads(decode(input), driver);
}

} // namespace veskar::fuzz
