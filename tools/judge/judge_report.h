// What veskar-judge prints: each exchange with its timing, bytes, the line
// the firmware prints and its verdict; the console's cycles; a summary with
// the bit highs' spread and the smallest margins; the verdict and its exit
// status.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "capture.h"
#include "console_check.h"
#include "exchange.h"

namespace veskar::judge {

inline constexpr int exit_passed = 0;
inline constexpr int exit_failed = 1;
inline constexpr int exit_unusable = 2;

struct JudgeInput {
    std::string path;
    const Capture *capture = nullptr;
    std::string dht_name;
    std::optional<std::string> tx_name; // when the console is judged
    double marginal_us = 5.0;
};

// Prints the whole report to `out`; returns the exit status.
int report(std::FILE *out, const JudgeInput &input, const std::vector<Exchange> &exchanges,
           const std::optional<std::string> &held_low, const std::optional<ConsoleCheck> &console);

// The reading or failure line on the console that reports exchange `index`:
// the first one that starts after its start pulse and before the next one.
const SeenLine *console_line_of(const std::vector<Exchange> &exchanges, std::size_t index,
                                const ConsoleCheck &console);

} // namespace veskar::judge
