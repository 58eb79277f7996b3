// A soak of the real RP2350 image on the emulator: cycle after cycle the
// DHT11 model switches scenario, and every cycle's console text, its period
// and the stack's high-water mark are checked.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "console_lines.h"
#include "dht11_model.h"
#include "emulator/run/machine.h"
#include "scenarios.h"

namespace veskar::soak {

// A cycle lasts the 2000 ms pause plus printing (about 15 ms of UART time)
// plus the read (18 ms start pulse and up to 83 waits of 10 000 polls).
constexpr veskar::Picoseconds min_period = veskar::milliseconds(2018);
constexpr veskar::Picoseconds max_period = veskar::milliseconds(2100);

struct SoakOptions {
    std::string image;
    std::uint64_t cycles = 10'000;
    std::uint64_t seed = 1;
    // Close enough to the 32-bit wrap of time_us_32() that it wraps during
    // the first cycle's 40 bits; later wraps fall wherever they fall.
    std::uint64_t timer_start_us = (std::uint64_t{1} << 32) - 40'000;
    bool verbose = false;
};

struct KindTally {
    std::uint64_t cycles = 0;
    std::uint64_t readings = 0;    // a reading line printed
    std::uint64_t failed_reads = 0; // the failure line printed
    std::uint64_t wrong = 0;       // text the scenario does not allow
    std::uint64_t open = 0;        // cycles whose scenario allowed more than one line
};

class SoakRun {
public:
    explicit SoakRun(const SoakOptions &options);

    // Runs the whole soak; false when any check failed.
    bool run();
    void print_report(double wall_seconds) const;

private:
    struct Expected {
        Scenario scenario;
        std::optional<Expectation> last_line;
    };

    void end_of_cycle(const emu::CycleBoundary &boundary);
    void problem(std::uint64_t cycle, const std::string &what);
    Expected next_scenario(bool first);

    SoakOptions options_;
    std::mt19937_64 random_;
    sensor::Dht11Model sensor_;
    std::optional<emu::Machine> machine_;
    Expected current_;

    std::array<KindTally, all_kinds.size()> tallies_{};
    std::optional<veskar::Picoseconds> last_pause_;
    veskar::Picoseconds shortest_period_ = veskar::never;
    veskar::Picoseconds longest_period_ = 0;
    std::uint64_t period_problems_ = 0;
    std::optional<std::uint32_t> first_high_water_;
    std::uint32_t high_water_ = 0;
    std::uint64_t stack_problems_ = 0;
    std::vector<std::string> problems_; // the first few, in detail
    std::uint64_t problem_count_ = 0;
    std::optional<emu::GuestFault> fault_;
    std::uint64_t unmodelled_ = 0;
};

} // namespace veskar::soak
