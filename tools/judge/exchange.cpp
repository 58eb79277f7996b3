/*
 * Finds every DHT11 exchange on the data line and replays the firmware driver's waits on its edges
 * to tell whether the driver would have read it. judge_exchanges cuts the line into low phases:
 * those from start_pulse_min up to held_low_min are start pulses, and longer ones are a held line.
 * Each start pulse opens a window that ends at the next one. judge_one walks the window through
 * Replay::wait_while as the driver would, recording bit timings, bytes and a Margin for every
 * limit checked. give_verdict turns that outcome and its margins into a verdict and its text.
 */
#include "exchange.h"

#include <algorithm>
#include <cstdio>
#include <numeric>

#include "dht11_limits.h"

namespace veskar::judge {

namespace {

using namespace dht11_limits;

// One microsecond is 1e6 picoseconds.
constexpr double ps_per_us = 1e6;
// The driver's poll time is the emulator's cycle count; a real chip's loop
// may differ a little (a cache miss on its first pass): a wait within this
// share of its bound may end either way.
constexpr double wait_bound_blur = 0.02;

double to_us(Picoseconds t) { return static_cast<double>(t) / ps_per_us; }

// A limit of the driver as it is written: "40", "600".
std::string limit_text(Picoseconds t)
{
    char text[32];
    // %g prints a limit of 40 µs as "40", not "40.000000".
    std::snprintf(text, sizeof text, "%g", to_us(t));
    return text;
}

// Replays the driver's waits on one exchange's edges.
class Replay {
public:
    Replay(const Signal &line, Picoseconds window_end, const DriverLimits &limits, const Capture &capture,
           Exchange &exchange)
        : line_(line), window_end_(window_end), limits_(limits), capture_(capture), exchange_(exchange)
    {
    }

    // wait_for_level: polls while the line reads `level`, from `from`.
    // Returns when it left it, or nothing when the bound ran out (or the
    // capture did: `cut_` is then set).
    std::optional<Picoseconds> wait_while(bool level, Picoseconds from, const std::string &what)
    {
        // Already off the level, the wait ends at once at `from` and adds no margin.
        if (line_.level_at(from) != level)
            return from;
        const auto next = line_.next_toggle(from);
        // Only edges before the next start pulse count; a later one belongs to the next exchange.
        const bool in_window = next && *next < window_end_;
        // Without an edge in the window, `never` keeps the wait from ending inside the bound.
        const Picoseconds left = in_window ? *next - from : never;
        // With a bound of 100 µs and an edge 30 µs after `from`, the margin is 70 µs; its blur is
        // 2% of the bound plus one sample.
        if (left < limits_.wait_bound) {
            const double margin = to_us(limits_.wait_bound - left);
            add_margin(margin, to_us(limits_.wait_bound) * wait_bound_blur + to_us(capture_.sample_period),
                       what + " " + us_text(left) + " µs, " + us_text(margin) + " µs short of the driver's " +
                           limit_text(limits_.wait_bound) + " µs wait");
            return *next;
        }
        // Marked cut only when no edge came and the bound would have run past the capture's end,
        // so the driver's outcome is unknown.
        if (!in_window && from + limits_.wait_bound > capture_.end)
            cut_ = true;
        if (in_window) {
            // Past the bound, but perhaps not by more than the capture can tell.
            const double over = to_us(left - limits_.wait_bound);
            add_margin(-over, to_us(limits_.wait_bound) * wait_bound_blur + to_us(capture_.sample_period),
                       what + " " + us_text(left) + " µs, " + us_text(over) + " µs past the driver's " +
                           limit_text(limits_.wait_bound) + " µs wait");
        }
        return std::nullopt;
    }

    void add_margin(double value, double blur, std::string text)
    {
        exchange_.margins.push_back({value, blur, std::move(text), exchange_.number});
    }

    bool cut() const { return cut_; }

private:
    const Signal &line_;
    Picoseconds window_end_;
    const DriverLimits &limits_;
    const Capture &capture_;
    Exchange &exchange_;
    bool cut_ = false;
};

std::string bit_name(int i) { return "bit " + std::to_string(i); }

// The first phase of the answer shorter than glitch_max, from the sensor's
// first pull to its last edge.
std::optional<Glitch> find_glitch(const Signal &line, Picoseconds from, Picoseconds to)
{
    // Starts at the first toggle at or after `from` and checks each phase between two toggles that
    // both lie at or before `to`.
    auto it = std::lower_bound(line.toggles.begin(), line.toggles.end(), from);
    for (; it != line.toggles.end() && std::next(it) != line.toggles.end() && *std::next(it) <= to; ++it) {
        const Picoseconds width = *std::next(it) - *it;
        if (width < glitch_max)
            return Glitch{*it, width, !line.level_at(*it)};
    }
    return std::nullopt;
}

void judge_one(const Signal &line, const Capture &capture, const DriverLimits &limits, Picoseconds window_end,
               Exchange &ex)
{
    Replay replay(line, window_end, limits, capture, ex);
    // The driver releases the pin a fixed time after the start pulse's rise.
    ex.release = ex.start_rise + limits.release;
    const double resolution_us = to_us(capture.sample_period);

    // The sensor's whole answer: from the rise to the last edge before the next start.
    const auto last = std::lower_bound(line.toggles.begin(), line.toggles.end(), window_end);
    // The last toggle before the window's end, never earlier than the start rise.
    ex.sensor_done = last == line.toggles.begin() ? ex.start_rise : *std::prev(last);
    if (ex.sensor_done < ex.start_rise)
        ex.sensor_done = ex.start_rise;
    if (const auto fall = line.next_toggle(ex.start_rise); fall && *fall < window_end)
        ex.response_fall = *fall;
    if (ex.response_fall)
        ex.glitch = find_glitch(line, *ex.response_fall, ex.sensor_done);

    std::optional<std::string> response_missed;
    // Prefixes the earlier missed response to the cause, unless the cause already is that miss or
    // a cut-off.
    const auto fail = [&](std::string cause) {
        ex.read = false;
        ex.cause = std::move(cause);
        if (response_missed && !ex.cause.starts_with("response too short") && !ex.cause.starts_with("cut off"))
            ex.cause = *response_missed + "; the driver then fails: " + ex.cause;
    };

    // A response low that ended before the release is one the driver never sees.
    if (ex.response_fall && *ex.response_fall < ex.release) {
        const auto rise = line.next_toggle(*ex.response_fall);
        if (rise && *rise <= ex.release) {
            response_missed = "response too short: its low (" + us_text(*rise - *ex.response_fall) + " µs from " +
                              us_text(*ex.response_fall - ex.start_rise) + " µs after the rise) ended " +
                              us_text(ex.release - *rise) + " µs before the driver released the line";
            replay.add_margin(-to_us(ex.release - *rise), to_us(release_slack) + resolution_us,
                              "the response low ended " + us_text(ex.release - *rise) +
                                  " µs before the driver's release");
        }
    }

    // The waits follow the driver's order: a high until the response, its low, its high, then a
    // low and a high for each of the frame's bits.
    const auto w1 = replay.wait_while(true, ex.release, "response after the release");
    if (!w1) {
        if (replay.cut())
            return fail("cut off by the end of the capture");
        if (ex.response_fall)
            return fail("no response: the sensor answered " + us_text(*ex.response_fall - ex.start_rise) +
                        " µs after the rise, later than the driver waits (" + limit_text(limits.release) + " + " +
                        limit_text(limits.wait_bound) + " µs)");
        return fail("no response: the line stayed high after the start pulse (no sensor, not powered, or in its first second)");
    }
    const auto w2 = replay.wait_while(false, *w1, "response low");
    if (!w2)
        return fail(replay.cut() ? "cut off by the end of the capture"
                                 : "line held low: the response low lasted longer than the driver waits (" +
                                       limit_text(limits.wait_bound) + " µs)");
    // Response timings are kept only when the response fall is the edge the driver waited from and
    // the response was not missed.
    if (ex.response_fall && *ex.response_fall <= *w1 && !response_missed) {
        ex.response_low = *w2 - *ex.response_fall;
        if (*ex.response_fall < ex.release) {
            const double after = to_us(*w2 - ex.release);
            // A response low that started before the release is judged by how long after the
            // release it ended.
            replay.add_margin(after, to_us(release_slack) + resolution_us,
                              "response low ends " + us_text(after) + " µs after the driver's release (" +
                                  limit_text(limits.release) + " µs after the rise)");
        }
    }
    const auto w3 = replay.wait_while(true, *w2, "response high");
    if (!w3)
        return fail(replay.cut() ? "cut off by the end of the capture"
                                 : response_missed.value_or("response high longer than the driver waits: no bits"));
    if (!response_missed)
        ex.response_high = *w3 - *w2;

    // The driver's counter gives whole microseconds: a high it sees as t us
    // may read as t-1 to t+1 ticks. A 0 is certain once the true high plus a
    // poll stays within the threshold, a 1 once it is a whole tick beyond;
    // the capture blurs each edge by a sample.
    const double zero_blur = resolution_us + to_us(limits.poll);
    const double one_blur = 1.0 + resolution_us + to_us(limits.poll);
    Picoseconds fall = *w3;
    std::array<std::uint8_t, 5> bytes{};
    for (int i = 0; i < frame_bits; ++i) {
        const auto rise = replay.wait_while(false, fall, bit_name(i) + " low");
        if (!rise)
            return fail(replay.cut() ? "cut off by the end of the capture"
                                     : "bit timeout at bit " + std::to_string(i) + ": its low lasted longer than " +
                                           limit_text(limits.wait_bound) + " µs");
        const auto end = replay.wait_while(true, *rise, bit_name(i) + " high");
        if (!end)
            return fail(replay.cut() ? "cut off by the end of the capture"
                                     : "bit timeout at bit " + std::to_string(i) + ": its high lasted longer than " +
                                           limit_text(limits.wait_bound) + " µs (the sensor let go?)");
        // A bit is a 1 when its high exceeds one_threshold.
        BitTiming bit{*rise - fall, *end - *rise, *end - *rise > limits.one_threshold};
        ex.bits.push_back(bit);
        const double high = to_us(bit.high), threshold = to_us(limits.one_threshold);
        // The margin is positive on the side of the bit's value: against a 40 µs threshold, a 27
        // µs high is a 0 with 13 µs to spare, and a 70 µs high is a 1 with 30 µs.
        const double margin = bit.value ? high - threshold : threshold - high;
        replay.add_margin(margin, bit.value ? one_blur : zero_blur,
                          bit_name(i) + " high " + us_text(high) + " µs, " + us_text(margin) + " µs " +
                              (bit.value ? "over" : "under") + " the " + limit_text(limits.one_threshold) +
                              " µs threshold");
        // Bits shift in most significant first, eight to a byte: bits 0 to 7 fill byte 0.
        std::uint8_t &byte = bytes[static_cast<std::size_t>(i / 8)];
        byte = static_cast<std::uint8_t>((byte << 1) | (bit.value ? 1 : 0));
        fall = *end;
    }
    ex.bytes = bytes;
    const unsigned sum = bytes[0] + bytes[1] + bytes[2] + bytes[3];
    // The checksum is the low 8 bits of the first four bytes' sum: 35+0+24+0=59 must equal byte 4.
    ex.checksum_ok = static_cast<std::uint8_t>(sum) == bytes[checksum_byte];
    if (!ex.checksum_ok) {
        char text[96];
        std::snprintf(text, sizeof text, "checksum: %u+%u+%u+%u = %u (mod 256), byte 4 is %u", bytes[0], bytes[1],
                      bytes[2], bytes[3], sum % 256, bytes[4]);
        return fail(text);
    }
    ex.read = true;
}

void give_verdict(Exchange &ex, const JudgeRules &rules)
{
    ex.console_line = ex.read ? reading_line(*ex.bytes) : std::string(read_failed_text, sizeof read_failed_text - 2);
    const auto glitch_text = [&] {
        const Glitch &g = *ex.glitch;
        return "glitch of " + std::to_string(g.width / 1000) + " ns at " + seconds_text(g.at) + " (" +
               (g.low ? "low" : "high") + " spike)";
    };
    if (!ex.read) {
        // An exchange cut off by the capture's end gets no pass or fail.
        if (ex.cause.starts_with("cut off")) {
            ex.verdict = Verdict::cut_off;
            ex.verdict_text = "not judged: " + ex.cause;
            return;
        }
        ex.verdict = Verdict::not_read;
        ex.verdict_text = "not read: " + (ex.glitch ? glitch_text() + "; the driver then fails: " + ex.cause : ex.cause);
        // A failed read is flagged as near a limit when any margin lies within its blur.
        const bool too_close = std::any_of(ex.margins.begin(), ex.margins.end(),
                                           [](const Margin &m) { return m.value_us < m.blur_us; });
        if (too_close)
            ex.verdict_text += " (near a limit: too close to tell from this capture how the driver decides)";
        return;
    }
    const Margin *worst = nullptr;
    for (const Margin &m : ex.margins) {
        // The worst margin is the one with the smallest key.
        if (!worst || margin_key(m, rules.marginal_us) < margin_key(*worst, rules.marginal_us))
            worst = &m;
    }
    // A glitch makes a read marginal whatever its margins are, and its text takes the place of the
    // margin's.
    if (ex.glitch) {
        ex.verdict = Verdict::marginal;
        ex.verdict_text = "read but marginal: " + glitch_text() + ", read through";
    } else if (worst && margin_key(*worst, rules.marginal_us) < 0) {
        ex.verdict = Verdict::marginal;
        ex.verdict_text = "read but marginal: " + worst->text;
        if (worst->value_us < worst->blur_us)
            ex.verdict_text += " (too close to tell from this capture how the driver decides)";
    } else {
        ex.verdict = Verdict::read;
        ex.verdict_text = "read";
    }
}

} // namespace

DriverLimits DriverLimits::of_firmware()
{
    // Converts the firmware's constants from dht11_limits into picosecond times.
    return {microseconds(start_high_us), nanoseconds(wait_bound_ns), microseconds(one_bit_threshold_us),
            nanoseconds(poll_ns)};
}

std::string reading_line(const std::array<std::uint8_t, 5> &bytes)
{
    const float humidity = integral_plus_tenths(bytes[0], bytes[1]);
    const float temperature = integral_plus_tenths(bytes[2], bytes[3]);
    char text[64];
    const int n = std::snprintf(text, sizeof text, reading_format, static_cast<double>(humidity),
                                static_cast<double>(temperature));
    // snprintf returns the length it wanted or a negative value; clamping keeps the string inside
    // the buffer.
    std::string line(text, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof text) - 1)));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

std::string us_text(double us)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", us);
    return text;
}

std::string us_text(Picoseconds t) { return us_text(to_us(t)); }

std::string seconds_text(Picoseconds t)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6f s", static_cast<double>(t) / 1e12);
    return text;
}

double margin_key(const Margin &margin, double marginal_us)
{
    // With value 3, blur 1.2 and marginal 5, the key is -2, so the margin is marginal; a value of
    // 8 gives 3 and passes.
    return margin.value_us - std::max(marginal_us, margin.blur_us);
}

std::vector<Exchange> judge_exchanges(const Signal &dht, const Capture &capture, const JudgeRules &rules,
                                      std::optional<std::string> &held_low)
{
    const DriverLimits limits = DriverLimits::of_firmware();
    // Every low phase: [fall, rise); a low still under way at the end has no rise.
    struct Low {
        Picoseconds fall;
        std::optional<Picoseconds> rise;
    };
    std::vector<Low> starts;
    // Sorts one low phase: held low, start pulse, or a short low that belongs to the sensor's
    // answer.
    const auto consider = [&](Picoseconds from, std::optional<Picoseconds> to) {
        // A low that is still under way runs to the capture's end; max keeps its length from going
        // negative.
        const Picoseconds length = (to ? *to : std::max(capture.end, from)) - from;
        if (length >= held_low_min) {
            // Only the first held low is described.
            if (!held_low)
                held_low = "the line is held low for " + us_text(static_cast<double>(length) / 1e9) + " ms from " +
                           seconds_text(from) + (to ? "" : " to the end of the capture") +
                           ": a sensor stuck low, or DATA shorted to ground; the driver reads nothing";
        } else if (length >= start_pulse_min && to) {
            starts.push_back({from, to});
        }
    };
    // Walks the toggles, tracking the level and when the current low began.
    bool level = dht.initial;
    Picoseconds fall = 0; // while the line is low: since when
    for (const Picoseconds t : dht.toggles) {
        level = !level;
        if (!level)
            fall = t;
        else
            consider(fall, t);
    }
    // A line still low at the end is considered up to the capture's end.
    if (!level)
        consider(fall, std::nullopt);

    std::vector<Exchange> exchanges;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        Exchange ex;
        ex.number = i + 1;
        ex.start_fall = starts[i].fall;
        ex.start_rise = *starts[i].rise;
        // The window runs to the next start pulse's fall; for the last exchange it runs just past
        // the capture's end, so an edge on the final sample still counts.
        const Picoseconds window_end = i + 1 < starts.size() ? starts[i + 1].fall : capture.end + 1;
        judge_one(dht, capture, limits, window_end, ex);
        give_verdict(ex, rules);
        exchanges.push_back(std::move(ex));
    }
    return exchanges;
}

} // namespace veskar::judge
