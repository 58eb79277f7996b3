/*
 * Turns sampled levels into Signals, each an initial level plus sorted toggle times, and answers
 * level and next-edge queries on them by binary search. SignalRecorder is fed levels in time order
 * and keeps only changes; take() then hands over the Signal. Capture looks up its channels by name
 * and lists them for messages.
 */
#include "capture.h"

#include <algorithm>
#include <cstdio>

namespace veskar::judge {

bool Signal::level_at(Picoseconds t) const
{
    // Counts the toggles at or before t. With initial high and toggles {10, 20}, t=15 counts 1,
    // which is odd, so the line is low; t=20 counts 2, so it is high again.
    const auto passed = std::upper_bound(toggles.begin(), toggles.end(), t) - toggles.begin();
    return (passed % 2 == 0) == initial;
}

std::optional<Picoseconds> Signal::next_toggle(Picoseconds t) const
{
    // upper_bound skips a toggle exactly at t, which level_at already counts as past.
    const auto next = std::upper_bound(toggles.begin(), toggles.end(), t);
    if (next == toggles.end())
        return std::nullopt;
    return *next;
}

void SignalRecorder::level(Picoseconds t, bool high)
{
    if (!started_) {
        started_ = true;
        // A line not described from time 0 idles high until then, as both
        // of the lines judged here do.
        signal_.initial = t == 0 ? high : true;
        current_ = signal_.initial;
    }
    if (high == current_)
        return;
    // The cap bounds memory per channel; a busier line is refused with a message.
    if (signal_.toggles.size() >= max_toggles_per_signal)
        throw CaptureError("channel " + signal_.name + " changes more than " +
                           std::to_string(max_toggles_per_signal) + " times: is it a data line?");
    if (!signal_.toggles.empty() && t <= signal_.toggles.back())
        t = signal_.toggles.back() + 1; // keeps the order; only a broken file gets here
    signal_.toggles.push_back(t);
    current_ = high;
}

std::string rate_text(Picoseconds sample_period)
{
    // A period of 1,000,000 ps gives 1e6 Hz, printed as "1 MHz".
    const double hz = 1e12 / static_cast<double>(sample_period);
    char text[48];
    if (hz >= 1e6)
        std::snprintf(text, sizeof text, "%g MHz", hz / 1e6);
    else if (hz >= 1e3)
        std::snprintf(text, sizeof text, "%g kHz", hz / 1e3);
    else
        std::snprintf(text, sizeof text, "%g Hz", hz);
    return text;
}

const Signal *Capture::find(std::string_view name) const
{
    for (const Signal &signal : signals) {
        if (signal.name == name)
            return &signal;
    }
    return nullptr;
}

std::string Capture::list_names() const
{
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : ", ") + name;
    // A file with no channels reads "none".
    return text.empty() ? "none" : text;
}

} // namespace veskar::judge
