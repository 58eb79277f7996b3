#include "cycle_checker.h"

#include <algorithm>
#include <cstdio>

namespace veskar::check {

namespace {

constexpr std::size_t reading_position = lines_per_cycle;
// Starting mid-cycle passes over at most a cut line and the rest of its
// cycle; more means the cycle's first line never comes.
constexpr std::size_t most_lines_before_a_cycle = lines_per_cycle;
// A glitch as the port opens may give a byte or two of noise; this many is
// a wrong baud rate or a wrong device.
constexpr std::size_t noise_before_sync_limit = 8;
// The board starts a cycle at least every 2.1 s; this long with bytes but
// no cycle start is some other program's output.
constexpr std::chrono::seconds first_cycle_limit{5};
// How much of a run of bytes a report quotes.
constexpr std::size_t quoted_head = 48;
// A cycle's lines all come within 60 ms of its first; a line this long
// after it (half the shortest period) belongs to the next cycle.
constexpr std::chrono::milliseconds same_cycle_limit{1000};

const std::string not_text_fault = "bytes that are not text: is the baud rate 115200?";

// A byte no text holds: a control character other than CR and LF, or one
// that never occurs in UTF-8. (Other bytes above 0x7F are judged with the
// bytes around them, once their line is whole.)
bool is_noise(unsigned char c)
{
    return (c < 0x20 && c != '\r' && c != '\n') || c == 0x7F || c == 0xC0 || c == 0xC1 || c >= 0xF5;
}

bool holds_noise(std::string_view bytes) { return !is_text(bytes); }

// "0.003 s", "25.1 ms"
std::string shown_time(std::chrono::duration<double> d)
{
    char text[32];
    if (d >= std::chrono::seconds(1) || d <= -std::chrono::seconds(1))
        std::snprintf(text, sizeof text, "%.3f s", d.count());
    else
        std::snprintf(text, sizeof text, "%.1f ms", d.count() * 1000);
    return text;
}

std::string shown_bounds(TimeBounds bounds)
{
    const std::chrono::duration<double> shortest = bounds.shortest;
    const std::chrono::duration<double> longest = bounds.longest;
    if (longest >= std::chrono::seconds(1)) {
        char text[48];
        std::snprintf(text, sizeof text, "%.3f-%.3f s", shortest.count(), longest.count());
        return text;
    }
    char text[48];
    std::snprintf(text, sizeof text, "%.1f-%.1f ms", shortest.count() * 1000, longest.count() * 1000);
    return text;
}

// What a position holds, in the words of a report.
std::string position_name(std::size_t position)
{
    if (position == reading_position)
        return "reading";
    const std::string_view line = operator_lines[position - 1];
    return std::string(line.substr(0, line.find(':')));
}

// A line by its position in two cycles (1-14), in a report.
std::string line_label(std::size_t position)
{
    if (position > lines_per_cycle)
        return "the next cycle's " + line_label(position - lines_per_cycle);
    if (position == reading_position)
        return "the reading line";
    return "line " + std::to_string(position) + " (" + position_name(position) + ")";
}

// "line 3", "lines 1-7", "lines 2, 5-6"
std::string line_numbers(const std::vector<std::size_t> &lines)
{
    std::string text = lines.size() == 1 ? "line " : "lines ";
    for (std::size_t i = 0; i < lines.size();) {
        std::size_t j = i;
        while (j + 1 < lines.size() && lines[j + 1] == lines[j] + 1)
            ++j;
        text += (i ? ", " : "") + std::to_string(lines[i]) + (j > i ? "-" + std::to_string(lines[j]) : "");
        i = j + 1;
    }
    return text;
}

// What is wrong with a line's end, if anything.
std::optional<std::string> ending_fault(const ConsoleLine &line)
{
    switch (line.ending) {
    case LineEnding::cr_lf:
        return std::nullopt;
    case LineEnding::lf_only:
        return "LF without CR at the line end";
    case LineEnding::none:
        break;
    }
    if (line.body.find('\r') != std::string::npos)
        return "CR without LF (lines must end CR LF)";
    return "no LF within " + std::to_string(CycleChecker::longest_line) + " bytes";
}

// The position a line veskar prints takes in its cycle, from 1; nothing for
// any other line.
std::optional<std::size_t> position_of(const ConsoleLine &line)
{
    switch (line.kind) {
    case LineKind::operator_line:
        return *line.operator_index + 1;
    case LineKind::reading:
    case LineKind::failure:
        return reading_position;
    case LineKind::other:
        break;
    }
    return std::nullopt;
}

// What a line that stands where `position` belongs is, in a report.
std::string stand_in_fault(const ConsoleLine &line, std::size_t position)
{
    if (line.garbled)
        return not_text_fault;
    if (position == reading_position)
        return "\"" + shown(line.body) + "\" where a reading or \"" + std::string(failure_text) + "\" belongs";
    return "\"" + shown(line.body) + "\" where \"" + std::string(operator_lines[position - 1]) + "\" belongs";
}

// Whether `bytes` (no LF yet) can still become a line veskar prints: a run
// cut by the end of the run is no fault, a run that cannot be one is.
bool may_become_a_line(std::string_view bytes)
{
    if (holds_noise(bytes))
        return false;
    const auto begins = [bytes](std::string_view line) {
        const std::string whole = std::string(line) + "\r";
        return whole.starts_with(bytes);
    };
    if (std::any_of(std::begin(operator_lines), std::end(operator_lines), begins) || begins(failure_text))
        return true;
    constexpr std::string_view reading_start = "Humidity: ";
    if (!reading_start.starts_with(bytes.substr(0, std::min(bytes.size(), reading_start.size()))))
        return false;
    constexpr std::string_view reading_characters = "0123456789.%, Temperatur:\xC2\xB0" "C\r";
    return bytes.size() <= reading_start.size() ||
           bytes.substr(reading_start.size()).find_first_not_of(reading_characters) == std::string_view::npos;
}

} // namespace

bool Utf8Stream::take(unsigned char byte)
{
    if (continuations_ > 0) {
        if (byte >= low_ && byte <= high_) {
            --continuations_;
            low_ = 0x80;
            high_ = 0xBF;
            return true;
        }
        // The character was cut: this byte starts afresh, and is noise too.
        continuations_ = 0;
        low_ = 0x80;
        high_ = 0xBF;
        take(byte);
        return false;
    }
    if (byte < 0x80)
        return !is_noise(byte);
    if (byte >= 0xC2 && byte <= 0xDF) {
        continuations_ = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        continuations_ = 2;
        low_ = byte == 0xE0 ? 0xA0 : 0x80;
        high_ = byte == 0xED ? 0x9F : 0xBF;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        continuations_ = 3;
        low_ = byte == 0xF0 ? 0x90 : 0x80;
        high_ = byte == 0xF4 ? 0x8F : 0xBF;
    } else {
        return false;
    }
    return true;
}

std::vector<CycleReport> CycleChecker::feed(std::string_view bytes, Arrival at)
{
    // They were not there at `at.earliest`: time up to then has passed empty.
    std::vector<CycleReport> done = advance(at.earliest);
    for (const char c : bytes) {
        if (stream_fault_)
            break;
        if (!first_byte_at_)
            first_byte_at_ = at.latest;
        const auto byte = static_cast<unsigned char>(c);
        if (!synchronised_ && !text_before_sync_.take(byte) && ++noise_before_sync_ >= noise_before_sync_limit) {
            stream_fault_ = not_text_fault;
            break;
        }
        if (in_unended_run_) {
            if (c == '\n') {
                in_unended_run_ = false;
                continue;
            }
            open_cycle();
            if (unended_bytes_++ == 0)
                unended_head_.clear();
            if (unended_head_.size() < quoted_head)
                unended_head_ += c;
            unended_garbled_ = unended_garbled_ || is_noise(byte);
            continue;
        }
        if (partial_.empty())
            partial_started_ = at;
        partial_ += c;
        if (c == '\n')
            take_line(partial_started_, at, done);
        else if (partial_.size() >= longest_line)
            take_overlong();
    }
    return done;
}

void CycleChecker::take_overlong()
{
    if (!synchronised_) {
        const bool carriage_returns = partial_.find('\r') != std::string::npos;
        stream_fault_ = holds_noise(partial_) ? not_text_fault
                                              : "no line end in " + std::to_string(partial_.size()) + " bytes: " +
                                                    (carriage_returns ? "CR without LF (lines must end CR LF)"
                                                                      : "is this veskar's console?");
        return;
    }
    open_cycle();
    in_unended_run_ = true;
    if (unended_bytes_ == 0)
        unended_head_ = partial_.substr(0, quoted_head);
    unended_bytes_ += partial_.size();
    unended_garbled_ = unended_garbled_ || holds_noise(partial_);
    partial_.clear();
}

void CycleChecker::take_line(Arrival started, Arrival ended, std::vector<CycleReport> &done)
{
    const ConsoleLine line = classifier_.classify(partial_);
    const std::size_t length = partial_.size();
    partial_.clear();
    if (!synchronised_) {
        look_for_first_cycle(line, length, started, ended, done);
        return;
    }
    if (const auto position = position_of(line))
        take_known_line(line, length, *position, started, ended, done);
    else
        take_unknown_line(line, ended, done);
}

void CycleChecker::look_for_first_cycle(const ConsoleLine &line, std::size_t length, Arrival started, Arrival ended,
                                        std::vector<CycleReport> &done)
{
    if (position_of(line) == 1) {
        synchronised_ = true;
        take_known_line(line, length, 1, started, ended, done);
        return;
    }
    if (++lines_skipped_ > most_lines_before_a_cycle) {
        stream_fault_ = noise_before_sync_ > 0 ? not_text_fault
                                               : std::to_string(lines_skipped_) + " lines and no \"" +
                                                     std::string(operator_lines[0]) +
                                                     "\" line: is this veskar's console?";
    }
}

CycleChecker::OpenCycle &CycleChecker::open_cycle()
{
    if (!open_)
        open_.emplace();
    return *open_;
}

void CycleChecker::take_known_line(const ConsoleLine &line, std::size_t length, std::size_t position,
                                   Arrival /*started*/, Arrival ended, std::vector<CycleReport> &done)
{
    if (open_ && open_->first_line_at) {
        // Every line of a cycle comes within some 60 ms of its first; a line
        // a second later is the next cycle's, and tells when it began. So
        // is a line the cycle already had once its reading came, however soon.
        const bool had_it = open_->seen[reading_position - 1] && (position == 1 || open_->seen[position - 1]);
        if (had_it || ended.latest - open_->first_line_at->earliest >= same_cycle_limit)
            close_open_cycle(done, {}, true, NextStart{position, ended, length});
    } else if (position != 1 && last_closed_first_ &&
               ended.latest - last_closed_first_->earliest < same_cycle_limit) {
        // A line of the cycle just told, after it was told.
        take_unknown_line(line, ended, done);
        return;
    }
    OpenCycle &cycle = open_cycle();
    resolve_pending(position);
    if (!cycle.first_line_at) {
        cycle.first_line_at = ended;
        start_due_.reset();
    }
    const bool placed_before = cycle.seen[position - 1];
    cycle.overdue_line.reset(); // a late line tells its own lateness
    place_line(line, position);
    if (!placed_before)
        time_line(position, length, ended);
    // A cycle already wrong is told at once; a healthy one waits for the
    // next cycle's first line, which judges its period.
    if (position == reading_position && open_cycle_has_faults())
        close_open_cycle(done);
}

namespace {

struct TimingFault {
    std::string text;
    bool too_long = false;
};

// The tightest rule broken between the line at `to` and the lines before it
// (the period first, then the nearest line), if any.
std::optional<TimingFault> check_timing(const cycle_parts::OpenCycle &cycle, std::size_t to, Arrival at,
                                        const LineLengths &lengths)
{
    const auto broken = [&](std::size_t from) -> std::optional<TimingFault> {
        if (from >= to || !cycle.arrived[from - 1])
            return std::nullopt;
        const Arrival earlier = *cycle.arrived[from - 1];
        const TimeBounds allowed = allowed_time(from, to, lengths);
        // Judged with the benefit of the doubt: only what the arrival
        // windows leave no way around is a fault.
        const auto shortest_seen = at.earliest - earlier.latest;
        const auto longest_seen = at.latest - earlier.earliest;
        const bool too_long = shortest_seen > allowed.longest;
        if (!too_long && longest_seen >= allowed.shortest)
            return std::nullopt;
        const std::string seen = shown_time(at.latest - earlier.latest);
        if (from == 1 && to == 1 + lines_per_cycle) {
            char period[32];
            std::snprintf(period, sizeof period, "%.3f s",
                          std::chrono::duration<double>(at.latest - earlier.latest).count());
            return TimingFault{std::string("period ") + period + ", not " + shown_bounds(allowed), too_long};
        }
        return TimingFault{line_label(to) + " " + seen + " after " + line_label(from) + ", not " +
                               shown_bounds(allowed),
                           too_long};
    };
    if (to == 1 + lines_per_cycle) {
        if (auto period = broken(1))
            return period;
    }
    for (std::size_t from = std::min(to - 1, lines_per_cycle); from >= 1; --from) {
        if (auto fault = broken(from))
            return fault;
    }
    return std::nullopt;
}

} // namespace

void CycleChecker::time_line(std::size_t position, std::size_t length, Arrival ended)
{
    OpenCycle &cycle = *open_;
    cycle.arrived[position - 1] = ended;
    cycle.lengths[position - 1] = length;
    if (cycle.out_of_order)
        return;
    if (const auto fault = check_timing(cycle, position, ended, cycle.lengths))
        cycle.timing_faults.push_back(fault->text);
}

void CycleChecker::place_line(const ConsoleLine &line, std::size_t position)
{
    OpenCycle &cycle = *open_;
    const std::string name = position_name(position);
    if (cycle.seen[position - 1]) {
        cycle.faults.push_back("line " + std::to_string(position) + " twice: " + name);
        return;
    }
    cycle.seen[position - 1] = true;
    if (position < cycle.furthest) {
        cycle.faults.push_back("lines out of order: " + name + " after " + position_name(cycle.furthest));
        cycle.out_of_order = true;
    }
    cycle.furthest = std::max(cycle.furthest, position);

    if (line.garbled) {
        line_fault(position, not_text_fault);
    } else if (position < reading_position) {
        const std::string_view expected = operator_lines[position - 1];
        if (line.body != expected)
            line_fault(position, "\"" + shown(line.body) + "\" where \"" + std::string(expected) + "\" belongs");
    } else if (!line.problem.empty()) {
        line_fault(position, line.problem);
    } else if (line.kind == LineKind::reading) {
        cycle.reading = true;
    } else {
        cycle.read_failed = true;
        if (rules_.strict_readings)
            line_fault(position, "\"" + std::string(failure_text) + "\" (no read failure allowed)");
    }
    if (const auto ending = ending_fault(line))
        line_fault(position, *ending);
    if (position == reading_position)
        cycle.last_line = shown(line.body);
}

void CycleChecker::take_unknown_line(const ConsoleLine &line, Arrival ended, std::vector<CycleReport> &done)
{
    OpenCycle &cycle = open_cycle();
    if (cycle.pending) {
        note_extra(cycle.pending->line);
        cycle.pending.reset();
    }
    if (cycle.first_line_at && cycle.seen[reading_position - 1] && all_seen() &&
        ended.latest - cycle.first_line_at->earliest < same_cycle_limit) {
        // After a whole cycle: a line it did not ask for.
        note_extra(line);
        return;
    }
    const std::size_t due = cycle.furthest + 1;
    if (due == reading_position && all_seen()) {
        // In place of the reading: the board goes quiet after it, so there is
        // no next line to wait for.
        cycle.seen[due - 1] = true;
        cycle.furthest = due;
        line_fault(due, stand_in_fault(line, due));
        if (const auto ending = ending_fault(line); ending && !line.garbled)
            line_fault(due, *ending);
        cycle.last_line = shown(line.body);
        close_open_cycle(done);
        return;
    }
    if (due > reading_position) {
        note_extra(line);
        return;
    }
    cycle.pending = PendingLine{line, due};
}

bool CycleChecker::all_seen() const
{
    const OpenCycle &cycle = *open_;
    return std::all_of(cycle.seen.begin(), cycle.seen.begin() + static_cast<std::ptrdiff_t>(cycle.furthest),
                       [](bool seen) { return seen; });
}

void CycleChecker::resolve_pending(std::optional<std::size_t> next_position)
{
    OpenCycle &cycle = *open_;
    if (!cycle.pending)
        return;
    const PendingLine pending = std::move(*cycle.pending);
    cycle.pending.reset();
    // Followed by the line after the one due: it stood in for that line.
    if (next_position == pending.due + 1 && !cycle.seen[pending.due - 1]) {
        cycle.seen[pending.due - 1] = true;
        cycle.furthest = std::max(cycle.furthest, pending.due);
        line_fault(pending.due, stand_in_fault(pending.line, pending.due));
        if (const auto ending = ending_fault(pending.line); ending && !pending.line.garbled)
            line_fault(pending.due, *ending);
        if (pending.due == reading_position)
            cycle.last_line = shown(pending.line.body);
        return;
    }
    note_extra(pending.line);
}

void CycleChecker::note_extra(const ConsoleLine &line)
{
    OpenCycle &cycle = *open_;
    if (cycle.extra_lines + cycle.garbled_extra_lines == 0)
        cycle.first_extra = shown(line.body);
    if (line.garbled)
        ++cycle.garbled_extra_lines;
    else
        ++cycle.extra_lines;
}

void CycleChecker::line_fault(std::size_t line, const std::string &what)
{
    for (auto &[known, lines] : open_->line_faults) {
        if (known == what) {
            lines.push_back(line);
            return;
        }
    }
    open_->line_faults.push_back({what, {line}});
}

void CycleChecker::add_unended_run(std::vector<std::string> &faults)
{
    if (unended_bytes_ == 0)
        return;
    if (unended_garbled_) {
        faults.push_back(not_text_fault + " (" + std::to_string(unended_bytes_) + " bytes, no line end)");
    } else {
        std::string fault = "no line end in " + std::to_string(unended_bytes_) + " bytes, from \"" +
                            shown(unended_head_) + "\"";
        if (unended_head_.find('\r') != std::string::npos)
            fault += ": CR without LF (lines must end CR LF)";
        faults.push_back(fault);
    }
    unended_bytes_ = 0;
    unended_garbled_ = false;
}

bool CycleChecker::open_cycle_has_faults() const
{
    if (unended_bytes_ > 0)
        return true;
    if (!open_)
        return false;
    const OpenCycle &cycle = *open_;
    return !cycle.faults.empty() || !cycle.line_faults.empty() || !cycle.timing_faults.empty() ||
           cycle.extra_lines > 0 || cycle.garbled_extra_lines > 0;
}

bool CycleChecker::open_cycle_wrong() const
{
    if (!partial_.empty() && !may_become_a_line(partial_))
        return true;
    if (open_cycle_has_faults())
        return true;
    return open_ && (open_->pending || !all_seen() || open_->overdue_line);
}

void CycleChecker::close_open_cycle(std::vector<CycleReport> &done, const std::string &why_cut, bool tail_due,
                                    std::optional<NextStart> next)
{
    OpenCycle &cycle = open_cycle();
    // Only lines the board prints give a cycle its shape: without one, an
    // unknown line stood in for nothing and no line is missing in particular.
    const bool any_known = std::any_of(cycle.seen.begin(), cycle.seen.end(), [](bool seen) { return seen; });
    if (cycle.pending)
        resolve_pending(any_known ? std::optional(cycle.pending->due + 1) : std::nullopt);

    PeriodShape shape;
    shape.arrived = cycle.arrived;
    shape.lengths = cycle.lengths;
    std::optional<TimingFault> end_timing;
    CycleReport report;
    if (next && !cycle.out_of_order) {
        const std::size_t to = lines_per_cycle + next->position;
        LineLengths lengths = cycle.lengths;
        lengths[to - 1] = next->length;
        end_timing = check_timing(cycle, to, next->at, lengths);
        if (next->position == 1) {
            shape.next_start = next->at;
            if (cycle.arrived[0])
                report.period = next->at.latest - cycle.arrived[0]->latest;
        }
    }
    report.number = report.last_number = ++cycles_reported_;
    report.last_line = cycle.last_line;
    report.reading = cycle.reading;
    report.read_failed = cycle.read_failed;
    report.never_started = !any_known;
    if (!why_cut.empty() && tail_due)
        report.faults.push_back(why_cut);
    for (std::string &fault : cycle.faults)
        report.faults.push_back(std::move(fault));
    for (const auto &[what, lines] : cycle.line_faults)
        report.faults.push_back(line_numbers(lines) + ": " + what);

    // The lines that never came, told as runs: "lines 4-7 missing: ...".
    const std::size_t last_due = tail_due ? lines_per_cycle : cycle.furthest;
    for (std::size_t first = 1; any_known && first <= last_due; ++first) {
        if (cycle.seen[first - 1])
            continue;
        std::size_t last = first;
        while (last < last_due && !cycle.seen[last])
            ++last;
        std::string names;
        for (std::size_t p = first; p <= last; ++p)
            names += (p > first ? ", " : "") + position_name(p);
        report.faults.push_back((first == last ? "line " + std::to_string(first)
                                               : "lines " + std::to_string(first) + "-" + std::to_string(last)) +
                                " missing: " + names);
        first = last;
    }
    for (std::string &fault : cycle.timing_faults)
        report.faults.push_back(std::move(fault));
    const bool healthy_before_its_end = report.faults.empty() && cycle.extra_lines == 0 &&
                                        cycle.garbled_extra_lines == 0 && unended_bytes_ == 0;
    if (end_timing) {
        report.faults.push_back(end_timing->text);
        shape.only_late_start = healthy_before_its_end && end_timing->too_long;
        shape.only_early_start = healthy_before_its_end && !end_timing->too_long;
    }
    if (cycle.garbled_extra_lines > 0)
        report.faults.push_back(not_text_fault + " (" + std::to_string(cycle.garbled_extra_lines) + " line(s))");
    if (cycle.extra_lines > 0)
        report.faults.push_back(std::to_string(cycle.extra_lines) + " extra line(s), the first \"" +
                                (cycle.garbled_extra_lines > 0 ? std::string("...") : cycle.first_extra) + "\"");
    add_unended_run(report.faults);
    if (!why_cut.empty() && !tail_due)
        report.faults.push_back(why_cut);

    // Without a next cycle to time it, the next one is due as this one's
    // lines say.
    if (!next && any_known) {
        std::optional<Clock::time_point> due;
        for (std::size_t from = 1; from <= lines_per_cycle; ++from) {
            if (!cycle.arrived[from - 1])
                continue;
            const auto by = cycle.arrived[from - 1]->latest +
                            std::chrono::duration_cast<Clock::duration>(
                                allowed_time(from, lines_per_cycle + 1, cycle.lengths).longest);
            due = due ? std::min(*due, by) : by;
        }
        start_due_ = due;
    }
    if (cycle.first_line_at)
        last_closed_first_ = cycle.first_line_at;
    open_.reset();
    report_cycle(std::move(report), shape, done);
}

namespace {

// Whether the second cycle, moved back as a whole by some time, fits with
// the first cycle before it and the next cycle's first line after it: the
// board kept its time, and the second cycle reached the checker late. Each
// pair of lines gives a range for that time; they must meet above zero.
bool late_as_a_whole(const cycle_parts::PeriodShape &first, const cycle_parts::PeriodShape &second)
{
    using Seconds = std::chrono::duration<double>;
    double lowest = 0, highest = 1e9; // how late, in seconds
    const auto narrow = [&](double low, double high) {
        lowest = std::max(lowest, low);
        highest = std::min(highest, high);
    };
    const Arrival second_start = *first.next_start;
    const Arrival after = *second.next_start;
    for (std::size_t from = 1; from <= lines_per_cycle; ++from) {
        // The first cycle's lines to the second's line 1, which moves back.
        if (const auto &line = first.arrived[from - 1]) {
            LineLengths lengths = first.lengths;
            lengths[lines_per_cycle] = second.lengths[0];
            const TimeBounds allowed = allowed_time(from, lines_per_cycle + 1, lengths);
            const double seen_long = Seconds(second_start.latest - line->earliest).count();
            const double seen_short = Seconds(second_start.earliest - line->latest).count();
            narrow(seen_short - Seconds(allowed.longest).count(), seen_long - Seconds(allowed.shortest).count());
        }
        // The second cycle's lines, which move back, to the next line 1.
        if (const auto &line = second.arrived[from - 1]) {
            LineLengths lengths = second.lengths;
            lengths[lines_per_cycle] = std::string_view(operator_lines[0]).size() + 2;
            const TimeBounds allowed = allowed_time(from, lines_per_cycle + 1, lengths);
            const double seen_long = Seconds(after.latest - line->earliest).count();
            const double seen_short = Seconds(after.earliest - line->latest).count();
            narrow(Seconds(allowed.shortest).count() - seen_long, Seconds(allowed.longest).count() - seen_short);
        }
    }
    return lowest <= highest && highest > 0;
}

} // namespace

void CycleChecker::report_cycle(CycleReport cycle, PeriodShape shape, std::vector<CycleReport> &done)
{
    if (held_) {
        auto [late, late_shape] = std::move(*held_);
        held_.reset();
        if (shape.only_early_start && late_shape.next_start && shape.next_start &&
            late_as_a_whole(late_shape, shape)) {
            CycleReport both = std::move(cycle);
            both.number = late.number;
            both.warning = "late cycle followed by an early one: host overloaded? (periods " +
                           shown_time(late.period.value_or(Clock::duration{})) + " and " +
                           shown_time(both.period.value_or(Clock::duration{})) + ")";
            both.faults.clear();
            both.period.reset();
            both.first_reading = late.reading;
            both.first_read_failed = late.read_failed;
            done.push_back(std::move(both));
            return;
        }
        done.push_back(std::move(late));
    }
    if (shape.only_late_start) {
        held_.emplace(std::move(cycle), shape);
        return;
    }
    done.push_back(std::move(cycle));
}

std::optional<std::pair<std::size_t, Clock::time_point>> CycleChecker::next_due() const
{
    if (!open_ || !open_->first_line_at)
        return std::nullopt;
    const OpenCycle &cycle = *open_;
    const std::size_t next = cycle.furthest + 1;
    std::optional<Clock::time_point> due;
    for (std::size_t from = 1; from <= cycle.furthest; ++from) {
        if (!cycle.arrived[from - 1])
            continue;
        const auto by = cycle.arrived[from - 1]->latest +
                        std::chrono::duration_cast<Clock::duration>(allowed_time(from, next, cycle.lengths).longest);
        due = due ? std::min(*due, by) : by;
    }
    if (!due)
        due = cycle.first_line_at->latest +
              std::chrono::duration_cast<Clock::duration>(allowed_time(1, lines_per_cycle + 1, {}).longest);
    if (cycle.overdue_start)
        *due += std::chrono::duration_cast<Clock::duration>(board_time(1, lines_per_cycle + 1, {}).longest);
    else if (cycle.overdue_line)
        due = std::max(*due, cycle.first_line_at->earliest + same_cycle_limit);
    return std::pair{next, *due};
}

std::optional<Clock::time_point> CycleChecker::next_deadline() const
{
    if (stream_fault_)
        return std::nullopt;
    if (!synchronised_)
        return first_byte_at_ ? std::optional(*first_byte_at_ + first_cycle_limit) : std::nullopt;
    if (const auto due = next_due())
        return due->second;
    return start_due_;
}

std::vector<CycleReport> CycleChecker::advance(Clock::time_point now)
{
    std::vector<CycleReport> done;
    for (auto deadline = next_deadline(); deadline && now >= *deadline; deadline = next_deadline()) {
        if (!synchronised_) {
            stream_fault_ = "no \"" + std::string(operator_lines[0]) + "\" line in " +
                            std::to_string(first_cycle_limit.count()) + " s: is this veskar's console?";
            break;
        }
        // What arrived of a line that never ended.
        std::string unfinished;
        if (!partial_.empty()) {
            unfinished = holds_noise(partial_) ? not_text_fault
                                               : "then no line end in " + std::to_string(partial_.size()) +
                                                     " bytes, \"" + shown(partial_) + "\"";
        }
        const auto due = next_due();
        const bool anything = (open_ && (open_->pending || open_->extra_lines || open_->garbled_extra_lines)) ||
                              !unfinished.empty() || unended_bytes_ > 0;
        std::string why;
        if (due && due->first > lines_per_cycle) {
            why = "no cycle started within " + shown_time(*deadline - open_->arrived[lines_per_cycle - 1].value_or(*open_->first_line_at).latest) +
                  " of its reading line" + (anything ? "" : ": nothing arrived");
        } else if (due) {
            why = line_label(due->first) + " not within " +
                  shown_time(*deadline - open_->arrived[open_->furthest - 1].value_or(*open_->first_line_at).latest) +
                  " of " + line_label(open_->furthest);
        } else {
            why = "never started: no cycle began by " +
                  shown_time(allowed_time(1, lines_per_cycle + 1, {}).longest) + " after the last one" +
                  (anything ? "" : ": nothing arrived");
        }
        if (!unfinished.empty())
            why += "; " + unfinished;
        const auto a_period = std::chrono::duration_cast<Clock::duration>(
            board_time(1, lines_per_cycle + 1, {}).longest);
        if (due && due->first > lines_per_cycle && !open_->overdue_start && !open_cycle_has_faults() &&
            !open_->pending && all_seen() && unfinished.empty()) {
            // Whole and healthy: its next cycle may yet come late and the
            // one after make up for it; wait one period more.
            open_->overdue_start = why;
            continue;
        }
        if (due && due->first <= lines_per_cycle && !open_->overdue_line &&
            *deadline - open_->first_line_at->earliest < same_cycle_limit) {
            // A line overdue in the middle of a cycle: it fails the cycle
            // either way, but if it comes at all it is told in its own cycle
            // (with how late it came), not as a stray line of the next.
            open_->overdue_line = why;
            continue;
        }
        if (open_ && open_->overdue_line && due && due->first <= lines_per_cycle)
            why = *open_->overdue_line + (unfinished.empty() ? "" : "; " + unfinished);
        partial_.clear();
        if (due && due->first > lines_per_cycle) {
            // The cycle itself was whole: its period is what failed.
            if (open_->overdue_start)
                why = *open_->overdue_start + (unfinished.empty() ? "" : "; " + unfinished);
            close_open_cycle(done, "", false);
            done.back().faults.insert(done.back().faults.begin(), why);
            start_due_ = *deadline + a_period;
        } else {
            close_open_cycle(done, why);
            // After a cycle that never began, the next is due a period later.
            if (!due)
                start_due_ = *deadline + a_period;
        }
    }
    return done;
}

std::vector<CycleReport> CycleChecker::cut_off()
{
    std::vector<CycleReport> done;
    if (held_) {
        done.push_back(std::move(held_->first));
        held_.reset();
    }
    if (!synchronised_ || stream_fault_)
        return done;
    if (open_ && open_->overdue_start && !open_cycle_wrong()) {
        const std::string why = *open_->overdue_start;
        std::vector<CycleReport> last;
        close_open_cycle(last, "", false);
        last.back().faults.insert(last.back().faults.begin(), why);
        if (held_) {
            last.insert(last.begin(), std::move(held_->first));
            held_.reset();
        }
        done.insert(done.end(), std::make_move_iterator(last.begin()), std::make_move_iterator(last.end()));
        return done;
    }
    if (!open_cycle_wrong()) {
        if (open_ && open_->seen[reading_position - 1] && all_seen()) {
            // Whole and healthy, but its period was never judged.
            CycleReport cycle;
            cycle.number = cycle.last_number = ++cycles_reported_;
            cycle.last_line = open_->last_line;
            cycle.reading = open_->reading;
            cycle.read_failed = open_->read_failed;
            cycle.period_unchecked = true;
            done.push_back(std::move(cycle));
        }
        open_.reset();
        return done;
    }
    if (open_ && open_->overdue_line) {
        // Its next line was already overdue: told as the deadline would.
        const std::string why = *open_->overdue_line;
        partial_.clear();
        std::vector<CycleReport> last;
        close_open_cycle(last, why);
        done.insert(done.end(), std::make_move_iterator(last.begin()), std::make_move_iterator(last.end()));
        return done;
    }
    const std::size_t lines = open_ ? open_->furthest : 0;
    std::string why = lines == 0 ? std::string("cut off by the end of the run before its first line")
                                 : "cut off by the end of the run after line " + std::to_string(lines) + " of " +
                                       std::to_string(lines_per_cycle);
    if (!partial_.empty() && !may_become_a_line(partial_)) {
        why += holds_noise(partial_) ? "; " + not_text_fault
                                     : "; then \"" + shown(partial_) + "\", which is no line veskar prints";
    }
    partial_.clear();
    // Told now: nothing follows to pair it with.
    std::vector<CycleReport> last;
    close_open_cycle(last, why, false);
    if (held_) {
        last.insert(last.begin(), std::move(held_->first));
        held_.reset();
    }
    done.insert(done.end(), std::make_move_iterator(last.begin()), std::make_move_iterator(last.end()));
    return done;
}

} // namespace veskar::check
