#include "check_report.h"

#include <algorithm>

namespace veskar::check {

namespace {

// The reading column is as wide as the longest reading line.
constexpr std::size_t last_line_width = 42;

double in_seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Padding by characters, not bytes: the degree sign is two bytes wide in UTF-8.
std::string padded(const std::string &text, std::size_t width)
{
    const auto characters = static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    return characters >= width ? text : text + std::string(width - characters, ' ');
}

std::string counted(std::uint64_t n, const char *what)
{
    return std::to_string(n) + " " + what + "(s)";
}

} // namespace

void CheckReport::heading(const std::string &device, bool strict_readings)
{
    const TimeBounds period = board_time(1, lines_per_cycle + 1, {});
    std::fprintf(out_,
                 "veskar-check: %s at 115200 8N1, %s, a cycle every %.3f-%.3f s (clock \xC2\xB1 %.0f %%, "
                 "lines up to %.0f ms early or %.0f ms late)%s\n",
                 device.c_str(), cycles_asked_ ? counted(*cycles_asked_, "cycle").c_str() : "until Ctrl-C",
                 std::chrono::duration<double>(period.shortest).count(),
                 std::chrono::duration<double>(period.longest).count(), clock_tolerance * 100,
                 delivery_allowance.count() / 1000, lateness_allowance.count() / 1000,
                 strict_readings ? ", no read failure allowed"
                                 : (", read failures up to " + read_failure_limit_.text()).c_str());
    std::fprintf(out_, "cycle   period  %s verdict\n", padded("reading or failure", last_line_width).c_str());
    std::fflush(out_);
}

void CheckReport::note(const std::string &text)
{
    std::fprintf(out_, "(%s)\n", text.c_str());
    std::fflush(out_);
}

void CheckReport::row(const CycleReport &cycle)
{
    const std::uint64_t in_row = cycle.last_number - cycle.number + 1;
    if (cycle.period_unchecked) {
        unchecked_ = cycle.number;
    } else {
        judged_ += in_row;
        if (cycle.never_started)
            ++never_started_;
        else
            cycles_ += in_row;
    }
    if (!cycle.period_unchecked && !cycle.never_started) {
        readings_ += (cycle.reading ? 1 : 0) + (in_row > 1 && cycle.first_reading ? 1 : 0);
        read_failures_ += (cycle.read_failed ? 1 : 0) + (in_row > 1 && cycle.first_read_failed ? 1 : 0);
    }
    char period[24] = "-";
    if (cycle.period) {
        std::snprintf(period, sizeof period, "%.3f s", in_seconds(*cycle.period));
        shortest_ = std::min(shortest_.value_or(*cycle.period), *cycle.period);
        longest_ = std::max(longest_.value_or(*cycle.period), *cycle.period);
    }
    std::string verdict = "ok";
    if (cycle.period_unchecked) {
        verdict = "period not checked: the run ended before the next cycle began";
    } else if (!cycle.passed()) {
        failed_ += cycle.never_started ? 0 : 1;
        verdict = "FAIL:";
        for (std::size_t i = 0; i < cycle.faults.size(); ++i)
            verdict += (i ? "; " : " ") + cycle.faults[i];
    } else if (cycle.warning) {
        ++warnings_;
        verdict = "ok, but " + *cycle.warning;
    }
    std::string number = std::to_string(cycle.number);
    if (in_row > 1)
        number += "-" + std::to_string(cycle.last_number);
    const std::string last_line = cycle.last_line.empty() ? "-" : cycle.last_line;
    std::fprintf(out_, "%5s %8s  %s %s\n", number.c_str(), period, padded(last_line, last_line_width).c_str(),
                 verdict.c_str());
    std::fflush(out_);
}

void CheckReport::problem(const std::string &text)
{
    problem_ = true;
    std::fprintf(out_, "problem: %s\n", text.c_str());
    std::fflush(out_);
}

int CheckReport::verdict(bool interrupted)
{
    std::string reasons;
    const auto fail_because = [&reasons](const std::string &why) { reasons += (reasons.empty() ? "" : ", ") + why; };
    if (cycles_ == 0)
        fail_because(unchecked_ ? "no cycle judged" : "no whole cycle seen");
    if (failed_ > 0)
        fail_because(std::to_string(failed_) + " of " + counted(cycles_, "cycle") + " wrong");
    if (never_started_ > 0)
        fail_because(counted(never_started_, "cycle") + " due never began");
    if (problem_)
        fail_because("a problem above");
    if (cycles_asked_ && judged_ < *cycles_asked_ && cycles_ > 0)
        fail_because("only " + std::to_string(judged_) + " of " + counted(*cycles_asked_, "cycle") + " judged");
    if (cycles_ > 0 && readings_ == 0)
        fail_because("no reading in " + counted(cycles_, "cycle") + ": is the DHT11 powered and wired to GPIO 4?");
    else if (cycles_ > 0 && !read_failure_limit_.allows(read_failures_, cycles_))
        fail_because(counted(read_failures_, "read failure") + " in " + counted(cycles_, "cycle") +
                     ", more than the " + read_failure_limit_.text() + " allowed (--max-read-failures)");

    std::string figures;
    if (reasons.empty())
        figures = ", " + counted(cycles_, "cycle");
    if (cycles_ > 0)
        figures += ", " + counted(read_failures_, "read failure");
    if (warnings_ > 0)
        figures += ", " + counted(warnings_, "warning");
    if (shortest_) {
        char text[96];
        std::snprintf(text, sizeof text, ", periods %.3f to %.3f s", in_seconds(*shortest_), in_seconds(*longest_));
        figures += text;
    }
    if (unchecked_)
        figures += ", cycle " + std::to_string(*unchecked_) + " not judged (period not checked)";
    const char *how = interrupted ? " (interrupted)" : "";
    std::fprintf(out_, "verdict: %s%s%s%s\n", reasons.empty() ? "PASS" : "FAIL, ", reasons.c_str(), figures.c_str(),
                 how);
    std::fflush(out_);
    return reasons.empty() ? exit_passed : exit_check_failed;
}

} // namespace veskar::check
