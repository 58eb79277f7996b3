// veskar-judge's command line: [options] CAPTURE.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veskar::judge {

struct JudgeOptions {
    std::string capture;
    std::string dht = "dht";
    std::string tx = "uart_tx";
    bool tx_given = false; // --tx named it: it must be there
    bool no_tx = false;
    double marginal_us = 5.0;
    bool help = false;
    bool version = false;
};

inline constexpr double marginal_us_max = 100.0;

// Parses argv[1..]; on failure returns nothing and sets `error` to one line.
std::optional<JudgeOptions> parse_judge_options(int argc, char *const argv[], std::string &error);

extern const std::string_view judge_usage;

} // namespace veskar::judge
