// veskar-check's command line: [options] DEVICE.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veskar::check {

// How many cycles may show "DHT11 read failed" before the run fails: a
// count, or a share of the cycles judged (rounded up, so that a short run
// may have one).
struct ReadFailureLimit {
    bool share = true;
    std::uint64_t count = 0;        // when not a share
    unsigned tenths_of_percent = 100; // when a share: 100 is 10 %

    bool allows(std::uint64_t failures, std::uint64_t cycles) const;
    std::string text() const; // "10 %", "3"
};

struct CheckOptions {
    std::string device;
    std::optional<std::uint64_t> cycles; // nothing: until interrupted
    bool strict_readings = false;        // any "DHT11 read failed" fails its cycle
    ReadFailureLimit max_read_failures{};
    std::string log_path;                // each line with the time it arrived; empty: none
    bool help = false;
    bool version = false;
};

// Parses argv[1..]; on failure returns nothing and sets `error` to one line.
std::optional<CheckOptions> parse_check_options(int argc, char *const argv[], std::string &error);

extern const std::string_view check_usage;

} // namespace veskar::check
