#include "soak_run.h"

#include <cstdio>

#include "console_lines.h"
#include "emulator/image/image.h"

namespace veskar::soak {

namespace {

constexpr std::size_t problems_shown = 10;
constexpr double ps_per_ms = 1e9;

std::size_t index_of(Kind kind) { return static_cast<std::size_t>(kind); }

// Control characters made visible, for one-line problem reports.
std::string printable(const std::string &text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c < 0x20)
            out += "\\x" + std::to_string(c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

} // namespace

SoakRun::SoakRun(const SoakOptions &options) : options_(options), random_(options.seed)
{
    current_ = next_scenario(true);
    sensor_.set_config(current_.scenario.sensor);
    emu::MachineConfig config;
    config.strict = true;
    config.timer_start = options.timer_start_us;
    machine_.emplace(emu::load_image(options.image), config, &sensor_);
    machine_->on_cycle([this](const emu::CycleBoundary &boundary) { end_of_cycle(boundary); });
}

// The first cycle is healthy, so the deepest path (printf of two floats)
// sets the stack's high-water mark before anything is compared with it.
SoakRun::Expected SoakRun::next_scenario(bool first)
{
    const Kind kind = first ? Kind::healthy
                            : all_kinds[std::uniform_int_distribution<std::size_t>(0, all_kinds.size() - 1)(random_)];
    Expected expected;
    expected.scenario = draw(kind, random_);
    expected.last_line.emplace(expected.scenario.sensor);
    return expected;
}

void SoakRun::problem(std::uint64_t cycle, const std::string &what)
{
    ++problem_count_;
    if (problems_.size() < problems_shown)
        problems_.push_back("cycle " + std::to_string(cycle) + ": " + what);
}

void SoakRun::end_of_cycle(const emu::CycleBoundary &boundary)
{
    const std::uint64_t cycle = boundary.index;
    KindTally &tally = tallies_[index_of(current_.scenario.kind)];
    ++tally.cycles;
    if (current_.last_line->open())
        ++tally.open;

    const std::string &text = boundary.console;
    const std::string &operators = operator_lines();
    const bool operators_ok = text.compare(0, operators.size(), operators) == 0;
    const std::string last_line = operators_ok ? text.substr(operators.size()) : text;
    if (last_line == failure_line())
        ++tally.failed_reads;
    else if (last_line.rfind("Humidity: ", 0) == 0)
        ++tally.readings;
    if (!operators_ok || !current_.last_line->allows(last_line)) {
        ++tally.wrong;
        const sensor::Frame &f = current_.scenario.sensor.frame;
        problem(cycle, std::string(name_of(current_.scenario.kind)) + " (frame " + std::to_string(f[0]) + " " +
                           std::to_string(f[1]) + " " + std::to_string(f[2]) + " " + std::to_string(f[3]) + " " +
                           std::to_string(f[4]) + ") printed \"" + printable(text) + "\"");
    }

    if (last_pause_) {
        const veskar::Picoseconds period = boundary.time - *last_pause_;
        shortest_period_ = std::min(shortest_period_, period);
        longest_period_ = std::max(longest_period_, period);
        if (period < min_period || period > max_period) {
            ++period_problems_;
            problem(cycle, "period " + std::to_string(static_cast<double>(period) / ps_per_ms) + " ms");
        }
    }
    last_pause_ = boundary.time;

    const emu::MachineStats stats = machine_->stats();
    high_water_ = stats.stack_high_water;
    unmodelled_ = stats.unmodelled_accesses;
    if (!first_high_water_) {
        first_high_water_ = high_water_;
        // main's own frame is on the stack by now: a figure of 0 means the
        // mark is not being measured, and "no growth" would prove nothing.
        if (high_water_ == 0) {
            ++stack_problems_;
            problem(cycle, "the emulator measured no stack use at all");
        }
    } else if (high_water_ > *first_high_water_) {
        ++stack_problems_;
        problem(cycle, "stack high-water grew to " + std::to_string(high_water_) + " bytes from " +
                           std::to_string(*first_high_water_));
        first_high_water_ = high_water_; // report each growth once
    }

    if (options_.verbose)
        std::printf("cycle %llu %-18s %s\n", static_cast<unsigned long long>(cycle),
                    std::string(name_of(current_.scenario.kind)).c_str(), printable(last_line).c_str());
    current_ = next_scenario(false);
    sensor_.set_config(current_.scenario.sensor);
}

bool SoakRun::run()
{
    const emu::RunResult result = machine_->run(options_.cycles);
    if (result.reason == emu::StopReason::fault)
        fault_ = result.fault;
    unmodelled_ = machine_->stats().unmodelled_accesses;
    return !fault_ && problem_count_ == 0 && unmodelled_ == 0 &&
           machine_->cycles_completed() == options_.cycles;
}

void SoakRun::print_report(double wall_seconds) const
{
    const std::uint64_t cycles = machine_->cycles_completed();
    std::printf("veskar-soak: %llu cycles of %s, seed %llu, counter start %llu us\n",
                static_cast<unsigned long long>(cycles), options_.image.c_str(),
                static_cast<unsigned long long>(options_.seed),
                static_cast<unsigned long long>(options_.timer_start_us));
    std::printf("  wall time %.1f s, virtual time %.1f s\n", wall_seconds, veskar::to_seconds(machine_->now()));
    std::printf("  %-18s %8s %9s %9s %6s %6s\n", "sensor", "cycles", "readings", "failures", "open", "wrong");
    for (Kind kind : all_kinds) {
        const KindTally &t = tallies_[index_of(kind)];
        std::printf("  %-18s %8llu %9llu %9llu %6llu %6llu\n", std::string(name_of(kind)).c_str(),
                    static_cast<unsigned long long>(t.cycles), static_cast<unsigned long long>(t.readings),
                    static_cast<unsigned long long>(t.failed_reads), static_cast<unsigned long long>(t.open),
                    static_cast<unsigned long long>(t.wrong));
    }
    if (longest_period_ > 0)
        std::printf("  period %.3f-%.3f ms (allowed %.0f-%.0f), %llu outside\n",
                    static_cast<double>(shortest_period_) / ps_per_ms, static_cast<double>(longest_period_) / ps_per_ms,
                    static_cast<double>(min_period) / ps_per_ms, static_cast<double>(max_period) / ps_per_ms,
                    static_cast<unsigned long long>(period_problems_));
    std::printf("  stack high-water %u bytes after cycle 1, %u at the end, %llu growths\n",
                first_high_water_.value_or(0), high_water_, static_cast<unsigned long long>(stack_problems_));
    std::printf("  unmodelled accesses %llu\n", static_cast<unsigned long long>(unmodelled_));
    for (const std::string &p : problems_)
        std::printf("  PROBLEM %s\n", p.c_str());
    if (problem_count_ > problems_.size())
        std::printf("  ... %llu problems in all\n", static_cast<unsigned long long>(problem_count_));
    if (fault_)
        std::printf("  GUEST FAULT at PC 0x%08X: %s\n", fault_->pc, fault_->message.c_str());
}

} // namespace veskar::soak
