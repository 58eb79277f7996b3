/*
 * Decodes the TX channel into bytes, feeds them one at a time to the cycle checker with each
 * byte's stop time as its clock, and cuts them into timed lines. Before each byte, the checker's
 * deadlines are run up to that byte's time, so timeouts fire where a live port would see them. At
 * the capture's end the checker is advanced and cut off. The result holds its reports, the byte
 * and framing-error counts and any stream fault.
 */
#include "console_check.h"

#include <chrono>

#include "console_line.h"

namespace veskar::judge {

namespace {

// The checker runs on steady_clock time points; the capture's time starts
// an hour into that clock so no interval it forms reaches before its epoch.
check::Clock::time_point at(Picoseconds t)
{
    // 2,500,000 ps becomes 2,500 ns past the one-hour mark; fractions of a nanosecond are dropped.
    return check::Clock::time_point(std::chrono::hours(1) + std::chrono::nanoseconds(t / 1000));
}

} // namespace

bool is_reading_or_failure(const std::string &text)
{
    return text.starts_with("Humidity") || text == check::failure_text;
}

ConsoleCheck check_console(const Signal &tx, const Capture &capture)
{
    ConsoleCheck result;
    const std::vector<UartByte> bytes = decode_uart(tx, capture.end);
    result.bytes = bytes.size();

    const check::LineClassifier classifier;
    check::CycleChecker checker(classifier);
    const auto keep = [&](std::vector<check::CycleReport> reports) {
        for (auto &report : reports)
            result.cycles.push_back(std::move(report));
    };
    // Lets the checker's time run up to `now`, deadline by deadline.
    const auto run_until = [&](check::Clock::time_point now) {
        // Stops after 1000 steps, or when advancing leaves the same deadline, so a deadline that
        // does not move cannot loop forever.
        for (int guard = 0; guard < 1000; ++guard) {
            const auto deadline = checker.next_deadline();
            if (!deadline || *deadline > now)
                break;
            keep(checker.advance(*deadline));
            if (checker.next_deadline() == deadline)
                break;
        }
    };

    SeenLine line;
    std::string raw;
    for (const UartByte &byte : bytes) {
        result.framing_errors += byte.framing_error ? 1 : 0;
        run_until(at(byte.end));
        const char c = static_cast<char>(byte.value);
        keep(checker.feed(std::string_view(&c, 1), at(byte.end)));
        if (raw.empty())
            line.start = byte.start;
        raw += c;
        // A line closes at LF or once it grows past longest_line, so a stream without LF still
        // yields lines.
        if (c == '\n' || raw.size() > check::CycleChecker::longest_line) {
            line.end = byte.end;
            // Strips the trailing CR and LF, in either order.
            while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r'))
                raw.pop_back();
            line.text = raw;
            result.lines.push_back(line);
            raw.clear();
        }
    }
    run_until(at(capture.end));
    // The final advance and cut_off let checks still waiting at the capture's end report.
    keep(checker.advance(at(capture.end)));
    keep(checker.cut_off());
    result.stream_fault = checker.stream_fault();
    return result;
}

} // namespace veskar::judge
