/*
 * Writes veskar-judge's report and picks the exit status from what it counted while writing.
 * report prints a header for the capture and hands each exchange, with the console line matched to
 * it by time, to print_exchange. Along the way it tallies verdicts, console mismatches, bit-high
 * durations split by bit value, and the margins of exchanges that were read. It then prints any
 * held-low line, the failed console cycles, a summary with Spread histograms and the three
 * smallest margins, and a verdict listing every problem found; only an empty list gives
 * exit_passed.
 */
#include "judge_report.h"

#include <algorithm>

#include "printable_text.h"

namespace veskar::judge {

namespace {

void print(std::FILE *out, const std::string &text) { std::fprintf(out, "%s\n", text.c_str()); }

// `seen` is null when no console is checked or no line was found for this exchange.
void print_exchange(std::FILE *out, const Exchange &ex, const JudgeInput &input, const SeenLine *seen)
{
    print(out, "exchange " + std::to_string(ex.number) + " at " + seconds_text(ex.start_fall) + ": " +
                   ex.verdict_text);
    // Both spans are measured from the start pulse's rise: the low is rise minus fall, and the
    // release delay is release minus rise.
    std::string timing = "  start pulse " + us_text(ex.start_rise - ex.start_fall) + " µs low; the driver releases " +
                         us_text(ex.release - ex.start_rise) + " µs after its rise";
    if (ex.response_fall) {
        timing += "; response " + us_text(*ex.response_fall - ex.start_rise) + " µs after the rise";
        if (ex.response_low)
            timing += ", low " + us_text(*ex.response_low) + " µs";
        if (ex.response_high)
            timing += ", high " + us_text(*ex.response_high) + " µs";
    } else {
        timing += "; no response";
    }
    print(out, timing);
    // One row per group of eight bits; the test byte*8 < size also admits a short last group, e.g.
    // 37 bits give rows 0-7 up to 32-39, the last holding 5 bits.
    for (std::size_t byte = 0; byte * 8 < ex.bits.size(); ++byte) {
        std::string row = "  bits " + std::to_string(byte * 8) + "-" + std::to_string(byte * 8 + 7) +
                          " low/high µs:";
        std::uint8_t value = 0;
        for (std::size_t i = byte * 8; i < std::min(ex.bits.size(), byte * 8 + 8); ++i) {
            const BitTiming &bit = ex.bits[i];
            row += " " + us_text(bit.low) + "/" + us_text(bit.high);
            // Bits arrive most significant first: shifting left before adding each bit gives bits
            // 1,0,1,0,0,0,0,0 the value 160.
            value = static_cast<std::uint8_t>((value << 1) | (bit.value ? 1 : 0));
        }
        // Only a full group of eight is given its byte value; a partial group lists its timings
        // alone.
        if (ex.bits.size() >= byte * 8 + 8)
            row += " -> byte " + std::to_string(byte) + " = " + std::to_string(value);
        print(out, row);
    }
    if (ex.bytes) {
        const auto &b = *ex.bytes;
        print(out, "  bytes " + std::to_string(b[0]) + " " + std::to_string(b[1]) + " " + std::to_string(b[2]) + " " +
                       std::to_string(b[3]) + " " + std::to_string(b[4]) + ", checksum " +
                       (ex.checksum_ok ? "OK" : "wrong"));
    }
    if (ex.verdict != Verdict::cut_off)
        print(out, "  the firmware prints: " + ex.console_line);
    // Console lines are shown only when a TX channel is judged, and a cut-off exchange is skipped
    // here as above; the comparison with console_line is exact string equality.
    if (input.tx_name && ex.verdict != Verdict::cut_off) {
        if (!seen)
            print(out, "  console: no reading line for this exchange");
        else
            print(out, "  console at " + seconds_text(seen->start) + ": " + sensor::printable(seen->text) +
                           (seen->text == ex.console_line ? " (matches)" : " (DIFFERS)"));
    }
    // The lowest margin_key wins; on a tie the earlier margin stays, since only a strictly smaller
    // key replaces it.
    if (ex.verdict == Verdict::read) {
        const Margin *worst = nullptr;
        for (const Margin &m : ex.margins) {
            if (!worst || margin_key(m, input.marginal_us) < margin_key(*worst, input.marginal_us))
                worst = &m;
        }
        if (worst)
            print(out, "  smallest margin: " + worst->text);
    }
}

// Gathers the high durations, in microseconds, of bits of one value and describes their range,
// median and histogram.
struct Spread {
    std::vector<double> highs;

    std::string text(const std::string &what) const
    {
        if (highs.empty())
            return "  bit highs of " + what + ": none";
        std::vector<double> sorted = highs;
        std::sort(sorted.begin(), sorted.end());
        // The median is the element at size/2 of the sorted list, the upper middle one when the
        // count is even: of 4 values it takes the third.
        std::string line = "  bit highs of " + what + ": " + std::to_string(sorted.size()) + " bits, " +
                           us_text(sorted.front()) + " to " + us_text(sorted.back()) + " µs, median " +
                           us_text(sorted[sorted.size() / 2]) + " µs;";
        // A histogram in 2 µs bins: "26-28 µs: 120".
        std::size_t i = 0;
        while (i < sorted.size()) {
            // Bins start at even microsecond counts: 27.3 µs gives int(13.65) = 13, times 2 is 26,
            // so the 26-28 bin; the list is sorted, so each bin's values sit together and one pass
            // counts them.
            const int bin = static_cast<int>(sorted[i] / 2) * 2;
            std::size_t j = i;
            while (j < sorted.size() && static_cast<int>(sorted[j] / 2) * 2 == bin)
                ++j;
            line += " " + std::to_string(bin) + "-" + std::to_string(bin + 2) + ": " + std::to_string(j - i);
            i = j;
        }
        return line;
    }
};

} // namespace

// The window starts at this exchange's start_rise (inclusive) and ends at the next exchange's
// start_fall (exclusive), or at `never` for the last exchange; lines that are not a reading or
// failure are passed over. `index` must be within `exchanges`.
const SeenLine *console_line_of(const std::vector<Exchange> &exchanges, std::size_t index,
                                const ConsoleCheck &console)
{
    const Picoseconds from = exchanges[index].start_rise;
    const Picoseconds to = index + 1 < exchanges.size() ? exchanges[index + 1].start_fall : never;
    for (const SeenLine &line : console.lines) {
        if (line.start >= from && line.start < to && is_reading_or_failure(line.text))
            return &line;
    }
    return nullptr;
}

int report(std::FILE *out, const JudgeInput &input, const std::vector<Exchange> &exchanges,
           const std::optional<std::string> &held_low, const std::optional<ConsoleCheck> &console)
{
    // input.capture must point at the capture; it is dereferenced here without a check.
    const Capture &capture = *input.capture;
    print(out, "veskar-judge: " + sensor::printable(input.path) + ": " + capture.format + ", " +
                   rate_text(capture.sample_period) + ", " + seconds_text(capture.end) + "; DHT11 on " +
                   sensor::printable(input.dht_name) +
                   (input.tx_name ? ", console on " + sensor::printable(*input.tx_name) : ", no console channel"));

    std::size_t read = 0, marginal = 0, not_read = 0, cut = 0, mismatched = 0;
    Spread zeros, ones;
    std::vector<Margin> margins;
    for (std::size_t i = 0; i < exchanges.size(); ++i) {
        const Exchange &ex = exchanges[i];
        // With no console, seen stays null and no mismatch is counted below.
        const SeenLine *seen = console ? console_line_of(exchanges, i, *console) : nullptr;
        print_exchange(out, ex, input, seen);
        switch (ex.verdict) {
        case Verdict::read: ++read; break;
        case Verdict::marginal: ++marginal; break;
        case Verdict::not_read: ++not_read; break;
        case Verdict::cut_off: ++cut; break;
        }
        // An exchange is mismatched when no line was found for it or the line differs; cut-off
        // exchanges are left out, as in print_exchange.
        if (console && ex.verdict != Verdict::cut_off && (!seen || seen->text != ex.console_line))
            ++mismatched;
        for (const BitTiming &bit : ex.bits)
            (bit.value ? ones : zeros).highs.push_back(static_cast<double>(bit.high) / 1e6);
        // Margins are gathered only from exchanges with `read` set, so exchanges that were not
        // read add nothing to the smallest margins.
        if (ex.read)
            margins.insert(margins.end(), ex.margins.begin(), ex.margins.end());
    }
    if (held_low)
        print(out, "line held low: " + *held_low);

    // Counted here so the final verdict can name how many cycles failed.
    std::size_t cycles_failed = 0;
    if (console) {
        for (const check::CycleReport &cycle : console->cycles) {
            // A cycle the capture ended before the next began had its period
            // unjudged: no failure of the board.
            if (cycle.faults.empty())
                continue;
            ++cycles_failed;
            std::string faults;
            for (const std::string &fault : cycle.faults)
                faults += (faults.empty() ? "" : "; ") + fault;
            print(out, "console cycle " + std::to_string(cycle.number) + ": FAIL: " + faults);
        }
    }

    print(out, "summary: " + std::to_string(exchanges.size()) + " exchange(s): " + std::to_string(read) + " read, " +
                   std::to_string(marginal) + " read but marginal, " + std::to_string(not_read) + " not read" +
                   (cut ? ", " + std::to_string(cut) + " cut off by the capture's ends" : ""));
    print(out, zeros.text("0s"));
    print(out, ones.text("1s"));
    // stable_sort keeps margins with equal keys in exchange order, so the three printed below are
    // the same from run to run.
    std::stable_sort(margins.begin(), margins.end(), [&](const Margin &a, const Margin &b) {
        return margin_key(a, input.marginal_us) < margin_key(b, input.marginal_us);
    });
    std::string smallest;
    // Prints at most three margins, fewer when fewer were gathered.
    for (std::size_t i = 0; i < std::min<std::size_t>(3, margins.size()); ++i)
        smallest += std::string(i ? "; " : "") + "exchange " + std::to_string(margins[i].exchange) + ": " +
                    margins[i].text;
    print(out, "  smallest margins: " + (smallest.empty() ? "none (nothing read)" : smallest));
    if (console) {
        std::size_t passed = 0, unchecked = 0;
        for (const auto &cycle : console->cycles) {
            passed += cycle.passed() ? 1 : 0;
            // Unchecked counts only cycles with no fault whose period could not be judged.
            unchecked += cycle.faults.empty() && cycle.period_unchecked ? 1 : 0;
        }
        // The matched count is exchanges minus cut-off minus mismatched; mismatched counts only
        // whole exchanges, so 10 exchanges with 1 cut off and 2 mismatched print "7 of 9".
        print(out, "  console: " + std::to_string(console->bytes) + " bytes (" +
                       std::to_string(console->framing_errors) + " framing errors), " +
                       std::to_string(console->cycles.size()) + " cycle(s) checked, " + std::to_string(passed) +
                       " passed" +
                       (unchecked ? ", " + std::to_string(unchecked) + " whole but its period not checked (the capture "
                                                                        "ended before the next cycle)"
                                  : std::string()) +
                       "; " + std::to_string(exchanges.size() - cut - mismatched) + " of " +
                       std::to_string(exchanges.size() - cut) + " exchange(s) matched by their console line" +
                       (console->stream_fault ? "; " + *console->stream_fault : ""));
    }

    // Each problem adds one phrase and any phrase fails the run, so a held-low line or a console
    // stream fault fails it even when every exchange was read with margin.
    std::vector<std::string> wrong;
    if (not_read)
        wrong.push_back(std::to_string(not_read) + " exchange(s) not read");
    if (marginal)
        wrong.push_back(std::to_string(marginal) + " marginal (a margin under " + us_text(input.marginal_us) +
                        " µs, or too close to tell)");
    if (held_low)
        wrong.push_back("the line held low");
    if (console && mismatched)
        wrong.push_back(std::to_string(mismatched) + " console line(s) not what the exchange gives");
    if (console && cycles_failed)
        wrong.push_back(std::to_string(cycles_failed) + " console cycle(s) failed");
    if (console && console->stream_fault)
        wrong.push_back("console: " + *console->stream_fault);
    if (wrong.empty()) {
        print(out, "verdict: PASS, every exchange read with margin");
        return exit_passed;
    }
    std::string text;
    for (const std::string &w : wrong)
        text += (text.empty() ? "" : ", ") + w;
    print(out, "verdict: FAIL: " + text);
    return exit_failed;
}

} // namespace veskar::judge
