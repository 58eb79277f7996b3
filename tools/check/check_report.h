// What veskar-check prints: a heading, one row per cycle, problems that end
// the run, and the verdict with its exit status.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "check_options.h"
#include "cycle_checker.h"

namespace veskar::check {

inline constexpr int exit_passed = 0;
inline constexpr int exit_check_failed = 1;
inline constexpr int exit_usage = 2;

class CheckReport {
public:
    CheckReport(std::FILE *out, std::optional<std::uint64_t> cycles_asked, ReadFailureLimit read_failure_limit = {})
        : out_(out), cycles_asked_(cycles_asked), read_failure_limit_(read_failure_limit)
    {
    }

    void heading(const std::string &device, bool strict_readings);
    void note(const std::string &text);
    void row(const CycleReport &cycle);
    // Something that ends the run and fails it (silence, noise, the device gone).
    void problem(const std::string &text);
    // Prints the verdict and returns the exit status.
    int verdict(bool interrupted);

    // Cycles seen and judged (a cycle that never began is judged, not seen).
    std::uint64_t cycles() const { return cycles_; }
    bool all_cycles_seen() const { return cycles_asked_ && judged_ >= *cycles_asked_; }

private:
    std::FILE *out_;
    std::optional<std::uint64_t> cycles_asked_;
    ReadFailureLimit read_failure_limit_;
    std::uint64_t cycles_ = 0;
    std::uint64_t judged_ = 0;
    std::uint64_t never_started_ = 0;
    std::uint64_t warnings_ = 0;
    std::optional<std::uint64_t> unchecked_; // the cycle whose period was not judged
    std::uint64_t failed_ = 0;
    std::uint64_t readings_ = 0;
    std::uint64_t read_failures_ = 0;
    bool problem_ = false;
    std::optional<Clock::duration> shortest_;
    std::optional<Clock::duration> longest_;
};

} // namespace veskar::check
