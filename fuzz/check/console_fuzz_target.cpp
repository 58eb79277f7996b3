// libFuzzer entry: every input is what a serial port delivered, as reads
// with the time before each. The first byte chooses the rules (bit 0: no
// read failure allowed); then, repeated: a byte of delay (bit 7 clear: 0-127
// ms in 1 ms steps, for the times within a cycle; set: 0-127 in 20 ms steps,
// a cycle is about 102), a byte whose low 5 bits widen the arrival window
// (0-31 ms before the read: a reader that came late), a byte of length, then
// that many console bytes. A length of 0 is time passing with no bytes (the
// checker's deadlines). Inputs are bounded by libFuzzer's -max_len (4096 by
// default in the short run). Besides crashes and sanitizer reports, a report
// that breaks the checker's own promises aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "console_line.h"
#include "cycle_checker.h"

using namespace veskar::check;

namespace {

void broken(const char *rule)
{
    std::fprintf(stderr, "veskar-check's checker: %s\n", rule);
    std::abort();
}

void check_rules(const CycleReport &cycle, std::uint64_t expected_number, const CheckRules &rules)
{
    if (cycle.number != expected_number)
        broken("cycles are numbered 1, 2, 3, ... in the order they are reported");
    if (cycle.reading && cycle.read_failed)
        broken("a cycle holds a reading or a failure line, not both");
    if (cycle.last_number < cycle.number || cycle.last_number > cycle.number + 1)
        broken("a row tells one cycle, or two for a late one made up for");
    if (cycle.warning && !cycle.faults.empty())
        broken("a row with a warning has no fault");
    if (cycle.never_started && cycle.passed())
        broken("a cycle that never began does not pass");
    if (!cycle.passed())
        return;
    if (cycle.last_line != failure_text && !cycle.last_line.starts_with("Humidity: "))
        broken("a passed cycle ends in a reading or the failure line");
    if (cycle.reading == cycle.read_failed)
        broken("a passed cycle holds exactly one of a reading and a failure line");
    if (rules.strict_readings && cycle.read_failed)
        broken("with no read failure allowed, a cycle with the failure line does not pass");
    const TimeBounds allowed = allowed_time(1, lines_per_cycle + 1, {});
    if (cycle.period && (*cycle.period < allowed.shortest || *cycle.period > allowed.longest))
        broken("a passed cycle's period is the board's, within its tolerances");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const LineClassifier classifier;
    std::string_view input(reinterpret_cast<const char *>(data), size);
    // Any run of bytes is a line to the classifier, however long.
    classifier.classify(input);
    if (input.empty())
        return 0;

    const CheckRules rules{.strict_readings = (static_cast<unsigned char>(input[0]) & 1) != 0};
    input.remove_prefix(1);
    CycleChecker checker(classifier, rules);
    Clock::time_point now{};
    std::uint64_t reported = 0;
    const auto take = [&](const std::vector<CycleReport> &cycles, bool faulted_before) {
        for (const CycleReport &cycle : cycles) {
            if (faulted_before)
                broken("nothing is reported once the stream is found unreadable");
            check_rules(cycle, reported + 1, rules);
            reported = cycle.last_number;
        }
    };
    Clock::time_point last_read = now;
    while (input.size() >= 3) {
        const auto delay = static_cast<unsigned char>(input[0]);
        now += std::chrono::milliseconds((delay & 0x80 ? 20 : 1) * (delay & 0x7F));
        const auto window = std::chrono::milliseconds(static_cast<unsigned char>(input[1]) & 0x1F);
        const std::size_t length = std::min<std::size_t>(static_cast<unsigned char>(input[2]), input.size() - 3);
        const std::string_view bytes = input.substr(3, length);
        input.remove_prefix(3 + length);
        const bool faulted_before = checker.stream_fault().has_value();
        if (bytes.empty()) {
            const auto timed_out = checker.advance(now);
            for (const CycleReport &cycle : timed_out) {
                if (cycle.passed())
                    broken("a cycle whose time ran out does not pass");
            }
            take(timed_out, faulted_before);
        } else {
            // The reader found the port empty at its last read and took these
            // at `now`: they came after one or the other of that read and
            // `now - window`, whichever is later.
            take(checker.feed(bytes, Arrival{std::max(last_read, now - window), now}), faulted_before);
            take(checker.advance(now), faulted_before);
        }
        last_read = now;
        if (const auto deadline = checker.next_deadline(); deadline && *deadline <= now)
            broken("after the time is brought up to date, no deadline lies in the past");
    }
    for (const CycleReport &cut : checker.cut_off()) {
        if (cut.passed() && !cut.warning)
            broken("a cycle told at the end passes only as one made up for by the next");
        check_rules(cut, reported + 1, rules);
        reported = cut.last_number;
    }
    return 0;
}
