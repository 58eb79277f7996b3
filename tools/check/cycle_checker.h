// Cuts the console's byte stream into report cycles and judges each: the six
// operator lines and the reading or failure line, in order, each ending CR LF,
// and the time between any two of its lines and to the next cycle's first
// lines, against what the firmware can do (cycle_timing.h). A cycle is passed
// only once it has been seen whole and the next cycle has begun in time, so
// that its period is judged too; a cycle that does not complete in time fails
// with what arrived instead, whether bytes kept coming or not. Knows nothing
// of ports or clocks: bytes come in with the window in which they reached the
// reader, and the caller tells it when time has passed without bytes.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console_line.h"
#include "cycle_timing.h"

namespace veskar::check {

using Clock = std::chrono::steady_clock;

inline constexpr std::size_t lines_per_cycle = std::size(operator_lines) + 1;

// When bytes reached the reader: after `earliest` (the last time it found
// nothing waiting) and by `latest` (when it took them). A prompt reader makes
// the window narrow; a late one widens it instead of timing bytes late.
struct Arrival {
    Clock::time_point earliest;
    Clock::time_point latest;
};

// Bytes one at a time, as text: takes each and says whether it is one that
// text can hold where it stands (UTF-8, no control characters but CR and LF).
class Utf8Stream {
public:
    bool take(unsigned char byte);

private:
    unsigned continuations_ = 0; // still due in the character under way
    unsigned char low_ = 0x80, high_ = 0xBF; // the range of the next one
};

struct CheckRules {
    bool strict_readings = false; // a "DHT11 read failed" line fails its cycle
};

struct CycleReport {
    std::uint64_t number = 0; // counted from 1, the first cycle seen from its start
    std::uint64_t last_number = 0; // the same, or the second cycle of a row for two
    // From this cycle's line 1 to the next one's; none when either was not seen.
    std::optional<Clock::duration> period;
    std::string last_line;           // the reading or failure line as shown in the report
    bool reading = false;            // held a reading with values a frame can give
    bool read_failed = false;        // held the failure line
    // For a row of two cycles: what the first one held.
    bool first_reading = false;
    bool first_read_failed = false;
    std::vector<std::string> faults; // what was wrong, in plain words; empty if it passed
    // Passed, yet worth telling (a host that delivered a cycle late).
    std::optional<std::string> warning;
    // Seen whole and healthy, but the run ended before the next cycle began:
    // neither passed nor failed.
    bool period_unchecked = false;
    // A cycle due that never began: not one seen.
    bool never_started = false;

    bool passed() const { return faults.empty() && !period_unchecked; }
};

// What the checker knows of the cycle under way (kept outside the class so
// that its default member values are usable where the class is defined).
namespace cycle_parts {

// An unknown line waits for the next one to tell whether it stood in for
// the line due or came in addition.
struct PendingLine {
    ConsoleLine line;
    std::size_t due = 0; // the position it would stand in for
};
struct OpenCycle {
    std::optional<Arrival> first_line_at; // its first line veskar prints, whichever
    // When each position's line ended (its LF), and its length in bytes.
    std::array<std::optional<Arrival>, lines_per_cycle> arrived{};
    LineLengths lengths{};
    std::array<bool, lines_per_cycle> seen{};
    std::size_t furthest = 0; // highest position seen, from 1; 0: none yet
    bool out_of_order = false;
    std::optional<PendingLine> pending;
    // Faults of one line, with the lines they were seen in, so that one
    // fault of every line (LF endings, say) is told once.
    std::vector<std::pair<std::string, std::vector<std::size_t>>> line_faults;
    std::vector<std::string> faults;        // faults of the cycle as a whole
    std::vector<std::string> timing_faults; // lines too early or too late
    std::size_t extra_lines = 0;
    std::size_t garbled_extra_lines = 0;
    std::string first_extra;
    std::string last_line;
    bool reading = false;
    bool read_failed = false;
    // Whole and healthy, its next cycle overdue: waited for one period more,
    // in case that cycle reaches the checker late and the one after makes
    // up for it. What to say if it never comes.
    std::optional<std::string> overdue_start;
    // A line of its own overdue: what to say if it never comes.
    std::optional<std::string> overdue_line;
};

// The first line of the cycle after the open one, which closes it.
struct NextStart {
    std::size_t position = 1; // 1-7 in its own cycle
    Arrival at;
    std::size_t length = 0;
};

// What a row about to be reported carries for the rule on a late cycle
// followed by an early one.
struct PeriodShape {
    bool only_late_start = false;  // its only fault: the next cycle began late
    bool only_early_start = false; // its only fault: the next cycle began early
    std::optional<Arrival> next_start;
    // Its lines' ends and lengths.
    std::array<std::optional<Arrival>, lines_per_cycle> arrived{};
    LineLengths lengths{};
};

} // namespace cycle_parts

class CycleChecker {
public:
    CycleChecker(const LineClassifier &classifier, CheckRules rules = {}) : classifier_(classifier), rules_(rules) {}

    // Bytes that reached the reader together; returns the cycles they ended.
    std::vector<CycleReport> feed(std::string_view bytes, Arrival at);
    std::vector<CycleReport> feed(std::string_view bytes, Clock::time_point at) { return feed(bytes, {at, at}); }

    // Nothing has arrived up to `now` (the reader found nothing waiting):
    // returns the cycles whose time ran out (they fail). Call it at
    // next_deadline() at the latest.
    std::vector<CycleReport> advance(Clock::time_point now);
    // When advance() must next be called; nothing while no cycle is awaited.
    std::optional<Clock::time_point> next_deadline() const;

    // At the end of the run (interrupted, or the port gone), after advance():
    // the cycles still to tell: one held back for the late-then-early rule,
    // the cycle under way if it is already wrong (a healthy part of a cycle
    // is no failure), or one seen whole whose period could not be judged.
    std::vector<CycleReport> cut_off();

    // Set when the stream cannot be veskar's console at all (noise, or no
    // cycle start where one must be) before any cycle was seen; from then on
    // input is ignored.
    const std::optional<std::string> &stream_fault() const { return stream_fault_; }
    bool synchronised() const { return synchronised_; }
    // Lines passed over before the first cycle.
    std::size_t lines_skipped() const { return lines_skipped_; }

    // Longer than any line veskar prints.
    static constexpr std::size_t longest_line = 128;

private:
    using PendingLine = cycle_parts::PendingLine;
    using OpenCycle = cycle_parts::OpenCycle;
    using NextStart = cycle_parts::NextStart;
    using PeriodShape = cycle_parts::PeriodShape;

    void take_line(Arrival started, Arrival ended, std::vector<CycleReport> &done);
    void take_overlong();
    void look_for_first_cycle(const ConsoleLine &line, std::size_t length, Arrival started, Arrival ended,
                              std::vector<CycleReport> &done);
    void take_known_line(const ConsoleLine &line, std::size_t length, std::size_t position, Arrival started,
                         Arrival ended, std::vector<CycleReport> &done);
    void take_unknown_line(const ConsoleLine &line, Arrival ended, std::vector<CycleReport> &done);
    void place_line(const ConsoleLine &line, std::size_t position);
    void time_line(std::size_t position, std::size_t length, Arrival ended);
    void resolve_pending(std::optional<std::size_t> next_position);
    void note_extra(const ConsoleLine &line);
    void line_fault(std::size_t line, const std::string &what);
    OpenCycle &open_cycle();
    bool all_seen() const;
    // Whether what has arrived of the open cycle is already wrong.
    bool open_cycle_wrong() const;
    bool open_cycle_has_faults() const;
    // The open cycle, its faults gathered, ready to report; `why_cut` is
    // added when it ends before its last line. Lines after the furthest one
    // seen count as missing only when they were due (not when the run ended).
    // `next`: the next cycle's first line, which times this one's end.
    void close_open_cycle(std::vector<CycleReport> &done, const std::string &why_cut = {}, bool tail_due = true,
                          std::optional<NextStart> next = std::nullopt);
    // Reports a closed cycle, holding a late one back until the next tells
    // whether the two together kept the board's pace.
    void report_cycle(CycleReport cycle, PeriodShape shape, std::vector<CycleReport> &done);
    // Tells the run of bytes without a line end in this cycle, if any.
    void add_unended_run(std::vector<std::string> &faults);
    // The open cycle's next line and when it is due at the latest.
    std::optional<std::pair<std::size_t, Clock::time_point>> next_due() const;

    const LineClassifier &classifier_;
    CheckRules rules_;
    std::optional<std::string> stream_fault_;

    std::string partial_; // bytes since the last LF, up to longest_line
    Arrival partial_started_{};
    // A run of bytes past longest_line without an LF: how many in the open
    // cycle, whether any were not text, and how it began.
    bool in_unended_run_ = false;
    std::size_t unended_bytes_ = 0;
    bool unended_garbled_ = false;
    std::string unended_head_;

    bool synchronised_ = false;
    std::optional<Clock::time_point> first_byte_at_;
    std::size_t lines_skipped_ = 0;
    std::size_t noise_before_sync_ = 0;
    Utf8Stream text_before_sync_;

    std::optional<OpenCycle> open_;
    // The first line of the last cycle closed: a line of it that comes after
    // it was told (a stray or late one) must not begin a cycle of its own.
    std::optional<Arrival> last_closed_first_;
    // After a cycle that never began: when the next one is due to begin, to
    // time the wait for it.
    std::optional<Clock::time_point> start_due_;
    std::optional<std::pair<CycleReport, PeriodShape>> held_;
    std::uint64_t cycles_reported_ = 0;
};

} // namespace veskar::check
