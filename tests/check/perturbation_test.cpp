// The checker's verdict against an oracle of its own, on consoles made from
// real ones. The emulator runs the image across the sensor's faults, frames
// at the ends of the range and timer starts; its TX line, decoded from the
// VCD, gives every line's time on the wire. What those runs show, with the
// crystal 2 % off either way (the times scaled) and each line up to 25 ms
// late on its way to the checker, is what the firmware can print: the oracle.
// Real cycles are then changed one thing at a time (each interval past its
// bound and just within it, each byte, each line dropped, doubled, swapped)
// and fed to the checker's core with explicit times, so that no verdict
// depends on the host's load. The checker must say PASS exactly where the
// oracle says the firmware could have printed the stream.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "console_line.h"
#include "console_recording.h"
#include "cycle_checker.h"

using test_support::TimedLine;
using namespace veskar::check;

namespace {

const std::filesystem::path image = std::filesystem::path(VESKAR_IMAGE_DIR) / "veskar.elf";

// The oracle's own figures, from the README: nothing here is taken from the
// checker's code.
constexpr double byte_us = 10 * 1e6 / 115'200; // the UART's 8N1 frame at 115200 baud
constexpr double clock_off = 0.02;
constexpr double delivery_us = 25'000; // an interval may look this much shorter
constexpr double lateness_us = 60'000; // or this much longer
constexpr std::size_t per_cycle = 7;

// What the recordings show: for each step into a position of the cycle
// (2-7, and 8 for the next cycle's first line), the time beyond the bytes of
// the line that ends it, at the least and at the most; the lines themselves.
struct Envelope {
    std::map<std::size_t, std::pair<double, double>> beyond_bytes; // position -> [min, max] us
    std::vector<std::string> operator_lines;                        // positions 1-6, with CR LF
    std::set<std::string> last_lines;                                // failure lines seen
};

std::size_t position_in_cycle(std::size_t index) { return index % per_cycle + 1; }

void learn(Envelope &envelope, const std::vector<TimedLine> &lines)
{
    // From the second cycle on: the first may be the sensor settling.
    for (std::size_t i = per_cycle + 1; i < lines.size(); ++i) {
        const std::size_t position = position_in_cycle(i);
        const std::size_t step = position == 1 ? per_cycle + 1 : position;
        const double beyond = lines[i].end_us - lines[i - 1].end_us - byte_us * lines[i].bytes.size();
        auto [at, fresh] = envelope.beyond_bytes.try_emplace(step, beyond, beyond);
        if (!fresh)
            at->second = {std::min(at->second.first, beyond), std::max(at->second.second, beyond)};
    }
    for (std::size_t i = 0; i < per_cycle - 1; ++i) {
        if (envelope.operator_lines.size() < per_cycle - 1)
            envelope.operator_lines.push_back(lines[i].bytes);
    }
    for (std::size_t i = per_cycle - 1; i < lines.size(); i += per_cycle) {
        if (!lines[i].bytes.starts_with("Humidity"))
            envelope.last_lines.insert(lines[i].bytes);
    }
}

enum class Possible { yes, no, unknown };

// A value as the firmware prints it: one decimal, no sign, no leading zero;
// up to 255.9 every one is a whole byte and a tenths byte under 10. Above
// that only some tenths bytes reach it: not decided here.
Possible value_possible(const std::string &text)
{
    static const std::regex form("(0|[1-9][0-9]{0,2})\\.[0-9]");
    if (!std::regex_match(text, form))
        return Possible::no;
    const int whole = std::stoi(text);
    if (whole <= 255)
        return Possible::yes;
    return whole <= 280 ? Possible::unknown : Possible::no;
}

Possible last_line_possible(const Envelope &envelope, const std::string &line)
{
    if (envelope.last_lines.contains(line))
        return Possible::yes;
    static const std::regex reading("Humidity: ([^%]*)%, Temperature: (.*)\xC2\xB0" "C\r\n");
    std::smatch parts;
    if (!std::regex_match(line, parts, reading))
        return Possible::no;
    const Possible humidity = value_possible(parts[1]);
    const Possible temperature = value_possible(parts[2]);
    if (humidity == Possible::no || temperature == Possible::no)
        return Possible::no;
    return humidity == Possible::yes && temperature == Possible::yes ? Possible::yes : Possible::unknown;
}

// The time the board takes from the line at window position `from` to the
// one at `to` (1-8), given the lines' lengths, widened by the clock and the
// way to the checker.
std::pair<double, double> allowed(const Envelope &envelope, const std::vector<TimedLine> &window, std::size_t from,
                                  std::size_t to)
{
    double shortest = 0, longest = 0;
    for (std::size_t position = from + 1; position <= to; ++position) {
        const auto [low, high] = envelope.beyond_bytes.at(position);
        const double bytes = byte_us * window[position - 1].bytes.size();
        shortest += low + bytes;
        longest += high + bytes;
    }
    return {std::max(0.0, shortest * (1 - clock_off) - delivery_us), longest * (1 + clock_off) + lateness_us};
}

struct Broken {
    std::size_t from, to;
    bool too_long;
    std::string text;
};

// The pairs of lines in a window (a cycle and the next one's first line)
// that do not keep the board's time.
std::vector<Broken> window_timing(const Envelope &envelope, const std::vector<TimedLine> &window)
{
    std::vector<Broken> out;
    for (std::size_t to = 2; to <= window.size(); ++to) {
        for (std::size_t from = 1; from < to; ++from) {
            const auto [shortest, longest] = allowed(envelope, window, from, to);
            const double seen = window[to - 1].end_us - window[from - 1].end_us;
            if (seen < shortest || seen > longest)
                out.push_back({from, to, seen > longest,
                               "lines " + std::to_string(from) + "-" + std::to_string(to) + ": " +
                                   std::to_string(seen) + " us, not " + std::to_string(shortest) + "-" +
                                   std::to_string(longest)});
        }
    }
    return out;
}

struct Judgement {
    Possible possible;
    std::string why;
};

// The oracle: could the firmware have printed this stream (two whole cycles
// and the third's first line), as it reached a host that passes each line on
// within 25 ms, or holds back one whole cycle and passes it on late?
Judgement oracle(const Envelope &envelope, const std::vector<TimedLine> &stream)
{
    if (stream.size() != 2 * per_cycle + 1)
        return {Possible::no, std::to_string(stream.size()) + " lines"};
    bool unknown = false;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        const std::size_t position = position_in_cycle(i);
        if (position < per_cycle) {
            if (stream[i].bytes != envelope.operator_lines[position - 1])
                return {Possible::no, "line " + std::to_string(i + 1) + " is no operator line of the firmware"};
            continue;
        }
        const Possible last = last_line_possible(envelope, stream[i].bytes);
        if (last == Possible::no)
            return {Possible::no, "line " + std::to_string(i + 1) + " is no last line of the firmware"};
        unknown = unknown || last == Possible::unknown;
    }
    for (std::size_t i = 1; i < stream.size(); ++i) {
        if (stream[i].end_us < stream[i - 1].end_us)
            return {Possible::no, "time runs backwards"};
    }
    const auto window = [&](std::size_t start) {
        return std::vector<TimedLine>(stream.begin() + static_cast<std::ptrdiff_t>(start),
                                      stream.begin() + static_cast<std::ptrdiff_t>(start + per_cycle + 1));
    };
    const std::vector<Broken> first = window_timing(envelope, window(0));
    const std::vector<Broken> second = window_timing(envelope, window(per_cycle));
    if (first.empty() && second.empty())
        return {unknown ? Possible::unknown : Possible::yes, ""};
    // The second cycle held back as a whole and passed on late: the first
    // window broken only by its next cycle's start coming late, the second
    // only by its next start coming early, and some delay that, taken off
    // the second cycle, makes every pair with its lines fit.
    const bool only_late = !first.empty() && std::all_of(first.begin(), first.end(), [](const Broken &b) {
        return b.to == per_cycle + 1 && b.too_long;
    });
    const bool only_early = !second.empty() && std::all_of(second.begin(), second.end(), [](const Broken &b) {
        return b.to == per_cycle + 1 && !b.too_long;
    });
    if (only_late && only_early) {
        double lowest = 0, highest = 1e12;
        const std::vector<TimedLine> a = window(0), b = window(per_cycle);
        for (std::size_t from = 1; from <= per_cycle; ++from) {
            const auto [a_short, a_long] = allowed(envelope, a, from, per_cycle + 1);
            const double a_seen = a[per_cycle].end_us - a[from - 1].end_us;
            lowest = std::max(lowest, a_seen - a_long);
            highest = std::min(highest, a_seen - a_short);
            const auto [b_short, b_long] = allowed(envelope, b, from, per_cycle + 1);
            const double b_seen = b[per_cycle].end_us - b[from - 1].end_us;
            lowest = std::max(lowest, b_short - b_seen);
            highest = std::min(highest, b_long - b_seen);
        }
        if (lowest <= highest && highest > 0)
            return {unknown ? Possible::unknown : Possible::yes, "a cycle passed on late"};
    }
    return {Possible::no, (first.empty() ? second : first).front().text};
}


// The checker's verdict on the stream, each line given at its time.
struct CheckerVerdict {
    bool passed = false;
    std::string rows;
};

CheckerVerdict check(const LineClassifier &classifier, const std::vector<TimedLine> &stream)
{
    CycleChecker checker(classifier);
    std::vector<CycleReport> rows;
    const Clock::time_point origin{};
    for (const TimedLine &line : stream) {
        const auto at = origin + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double, std::micro>(line.end_us));
        for (CycleReport &row : checker.feed(line.bytes, Arrival{at, at}))
            rows.push_back(std::move(row));
    }
    for (CycleReport &row : checker.cut_off())
        rows.push_back(std::move(row));
    CheckerVerdict verdict;
    std::uint64_t judged = 0;
    bool all_passed = true;
    for (const CycleReport &row : rows) {
        if (!row.period_unchecked && !row.never_started)
            judged += row.last_number - row.number + 1;
        all_passed = all_passed && row.passed();
        verdict.rows += "  " + std::to_string(row.number) + "-" + std::to_string(row.last_number) + ": " +
                        (row.passed() ? "pass" : "FAIL") + (row.warning ? " (" + *row.warning + ")" : "");
        for (const std::string &fault : row.faults)
            verdict.rows += "; " + fault;
        verdict.rows += "\n";
    }
    verdict.passed = all_passed && judged == 2;
    return verdict;
}

struct Recording {
    std::string name;
    std::vector<TimedLine> lines;
};

// Runs across the sensor's faults, the frames that print the shortest and
// the longest lines and take the longest exchange, and timer starts (one
// that crosses the 32-bit wrap of the microsecond counter).
const std::vector<Recording> &recordings()
{
    static const std::vector<Recording> runs = [] {
        std::vector<Recording> out;
        const std::vector<std::pair<std::string, std::vector<std::string>>> sensors = {
            {"ok", {"--frame", "45,0,23,4"}},      {"absent", {"--sensor", "absent"}},
            {"stuck-low", {"--sensor", "stuck-low"}}, {"truncated", {"--sensor", "truncated"}},
            {"glitch", {"--sensor", "glitch"}},   {"late", {"--sensor", "late"}},
            {"frame 0,0,0,0", {"--frame", "0,0,0,0"}}, {"frame 255,255,255,255", {"--frame", "255,255,255,255"}},
        };
        for (const auto &[name, args] : sensors) {
            for (const char *timer_start : {"0", "4294966000"}) {
                std::vector<std::string> all{"--cycles", "4", "--sensor-settle", "0", "--timer-start", timer_start};
                all.insert(all.end(), args.begin(), args.end());
                out.push_back({name + ", timer from " + timer_start,
                               test_support::record_console(RP2350_EMU, image.string(), all)});
            }
        }
        return out;
    }();
    return runs;
}

// Two whole cycles and the next one's first line, from the second cycle of
// a recording.
std::vector<TimedLine> stream_of(const Recording &run)
{
    return {run.lines.begin() + per_cycle, run.lines.begin() + 3 * per_cycle + 1};
}

struct Case {
    std::string name;
    std::vector<TimedLine> stream;
};

std::vector<TimedLine> scaled(std::vector<TimedLine> stream, double factor)
{
    const double origin = stream.front().end_us;
    for (TimedLine &line : stream)
        line.end_us = origin + (line.end_us - origin) * factor;
    return stream;
}

// Every line from `index` on `by` later.
std::vector<TimedLine> shifted(std::vector<TimedLine> stream, std::size_t index, double by, std::size_t end = 0)
{
    for (std::size_t i = index; i < (end ? end : stream.size()); ++i)
        stream[i].end_us += by;
    return stream;
}

std::vector<Case> cases(const Envelope &envelope)
{
    std::vector<Case> out;
    for (const Recording &run : recordings()) {
        for (const double factor : {1 - clock_off, 1.0, 1 + clock_off}) {
            char name[96];
            std::snprintf(name, sizeof name, "%s, clock x%.2f", run.name.c_str(), factor);
            out.push_back({name, scaled(stream_of(run), factor)});
        }
    }
    for (const Recording &run : {recordings()[0], recordings()[2]}) {
        const std::vector<TimedLine> real = stream_of(run);
        const std::string base = run.name + ": ";
        // Each interval between neighbouring lines to just within and just
        // beyond its bounds, the lines after it moved along.
        for (std::size_t later = 1; later < real.size(); ++later) {
            const std::size_t window_start = later - (later - 1) % per_cycle - 1;
            const std::vector<TimedLine> window(real.begin() + static_cast<std::ptrdiff_t>(window_start),
                                                real.begin() + static_cast<std::ptrdiff_t>(window_start + per_cycle + 1));
            const std::size_t to = later - window_start + 1;
            const auto [shortest, longest] = allowed(envelope, window, to - 1, to);
            const double now = real[later].end_us - real[later - 1].end_us;
            for (const double target : {shortest - 1000, shortest + 1000, longest - 1000, longest + 1000}) {
                if (target < 0)
                    continue;
                out.push_back({base + "interval to line " + std::to_string(later + 1) + " made " +
                                   std::to_string(static_cast<long>(target)) + " us",
                               shifted(real, later, target - now)});
            }
        }
        // The consoles: the reading 1.9 s after line 6, a cycle at
        // once (an emulator at full speed), the next cycle 0.5 s after.
        out.push_back({base + "reading 1.9 s after line 6", shifted(real, 6, 1.9e6 - (real[6].end_us - real[5].end_us), 7)});
        {
            std::vector<TimedLine> at_once = real;
            for (std::size_t i = 1; i < per_cycle; ++i)
                at_once[i].end_us = at_once[0].end_us + 10.0 * i;
            out.push_back({base + "a cycle's lines at once", at_once});
        }
        out.push_back({base + "next cycle 0.5 s after", shifted(real, 7, 0.5e6 - (real[7].end_us - real[0].end_us))});
        // One whole cycle passed on late, the next on time; and a host that
        // fell behind for good (everything after a point late).
        for (const double late : {40e3, 100e3, 400e3, 1000e3}) {
            out.push_back({base + "the second cycle passed on " + std::to_string(static_cast<long>(late / 1000)) +
                               " ms late",
                           shifted(real, per_cycle, late, 2 * per_cycle)});
            out.push_back({base + "everything from the second cycle " + std::to_string(static_cast<long>(late / 1000)) +
                               " ms late",
                           shifted(real, per_cycle, late)});
        }
        // Each line dropped, doubled, swapped with the next.
        for (std::size_t i = 0; i < 2 * per_cycle; ++i) {
            std::vector<TimedLine> dropped = real;
            dropped.erase(dropped.begin() + static_cast<std::ptrdiff_t>(i));
            out.push_back({base + "line " + std::to_string(i + 1) + " dropped", dropped});
            std::vector<TimedLine> doubled = real;
            doubled.insert(doubled.begin() + static_cast<std::ptrdiff_t>(i), real[i]);
            out.push_back({base + "line " + std::to_string(i + 1) + " twice", doubled});
            std::vector<TimedLine> swapped = real;
            std::swap(swapped[i].bytes, swapped[i + 1].bytes);
            out.push_back({base + "lines " + std::to_string(i + 1) + " and " + std::to_string(i + 2) + " swapped",
                           swapped});
        }
        // Each byte of the first cycle changed, dropped, doubled.
        for (std::size_t line = 0; line < per_cycle; ++line) {
            for (std::size_t at = 0; at < real[line].bytes.size(); ++at) {
                const char was = real[line].bytes[at];
                const std::string where = "line " + std::to_string(line + 1) + " byte " + std::to_string(at);
                std::vector<std::string> changes = {"x", "", std::string(2, was), "\xFF"};
                if (was >= '0' && was <= '9')
                    changes.push_back(std::string(1, static_cast<char>('0' + (was - '0' + 3) % 10)));
                for (const std::string &change : changes) {
                    std::vector<TimedLine> changed = real;
                    changed[line].bytes.replace(at, 1, change);
                    out.push_back({base + where + " \"" + veskar::check::shown(std::string(1, was)) + "\" -> \"" +
                                       veskar::check::shown(change) + "\"",
                                   changed});
                }
            }
        }
    }
    return out;
}

TEST(CheckerAgainstTheFirmware, EveryVerdictIsTheOracles)
{
    ASSERT_TRUE(std::filesystem::exists(RP2350_EMU)) << RP2350_EMU;
    ASSERT_TRUE(std::filesystem::exists(image)) << image << " (build the rp2350 preset first)";
    Envelope envelope;
    for (const Recording &run : recordings()) {
        ASSERT_GE(run.lines.size(), 4 * per_cycle) << run.name;
        learn(envelope, run.lines);
    }
    // What the runs show, for the record.
    for (const auto &[position, range] : envelope.beyond_bytes)
        std::printf("step to line %zu: %.3f-%.3f ms beyond its bytes\n", position, range.first / 1000,
                    range.second / 1000);

    const LineClassifier classifier;
    std::size_t agreed = 0, passes = 0, undecided = 0;
    for (const Case &c : cases(envelope)) {
        const Judgement expected = oracle(envelope, c.stream);
        if (expected.possible == Possible::unknown) {
            ++undecided;
            continue;
        }
        const CheckerVerdict got = check(classifier, c.stream);
        const bool possible = expected.possible == Possible::yes;
        EXPECT_EQ(got.passed, possible) << c.name << "\n  oracle: " << (possible ? "could be printed" : "could not")
                                        << (expected.why.empty() ? "" : " (" + expected.why + ")")
                                        << "\n  checker:\n"
                                        << got.rows;
        agreed += got.passed == possible;
        passes += possible;
    }
    std::printf("%zu consoles agreed (%zu the firmware could print), %zu left undecided by the oracle\n", agreed,
                passes, undecided);
}

} // namespace
