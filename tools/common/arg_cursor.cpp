#include "tool_common/arg_cursor.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "printable_text.h"

namespace veskar::tool {

namespace {

// "0", "86400", "0.5": a limit as the user would write it.
std::string seconds_text(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

std::string describe(const WholeNumberRange &range)
{
    std::string words = "a whole number";
    if (!range.unit.empty())
        words += " of " + std::string(range.unit);
    if (range.max == UINT64_MAX) {
        if (range.min > 0)
            words += (range.unit.empty() ? " of at least " : " at least ") + std::to_string(range.min);
    } else if (range.min > 0) {
        words += " from " + std::to_string(range.min) + " to " + std::to_string(range.max);
    } else {
        words += " up to " + std::to_string(range.max);
    }
    return words;
}

std::string describe(const SecondsRange &range)
{
    return "a number of seconds " +
           (range.above_min ? "above " + seconds_text(range.min) + " and up to " : "from " + seconds_text(range.min) + " to ") +
           seconds_text(range.max);
}

} // namespace

bool is_option(std::string_view argument) { return argument.size() > 1 && argument.front() == '-'; }

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max)
{
    std::uint64_t value = 0;
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || ptr != end || value > max)
        return std::nullopt;
    return value;
}

std::optional<std::string_view> ArgCursor::take_option(std::string &error)
{
    std::string_view arg = take();
    if (!is_option(arg))
        return arg;
    if (arg == "-h")
        arg = "--help";
    if (std::find(options_seen_.begin(), options_seen_.end(), arg) != options_seen_.end()) {
        error = "option " + sensor::printable(arg) + " given twice";
        return std::nullopt;
    }
    options_seen_.push_back(arg);
    return arg;
}

std::optional<std::string_view> ArgCursor::take_value(std::string_view option, std::string &error)
{
    if (done()) {
        error = std::string(option) + " needs a value";
        return std::nullopt;
    }
    return take();
}

std::optional<std::uint64_t> ArgCursor::take_whole_number(std::string_view option, const WholeNumberRange &range,
                                                          std::string &error)
{
    const auto value = take_value(option, error);
    if (!value)
        return std::nullopt;
    const auto number = parse_unsigned(*value, range.max);
    if (!number || *number < range.min) {
        error = std::string(option) + " is " + sensor::quoted_input(*value) + ", not " + describe(range);
        return std::nullopt;
    }
    return number;
}

std::optional<double> ArgCursor::take_seconds(std::string_view option, const SecondsRange &range, std::string &error)
{
    const auto value = take_value(option, error);
    if (!value)
        return std::nullopt;
    double seconds = 0;
    const char *end = value->data() + value->size();
    const auto [ptr, ec] = std::from_chars(value->data(), end, seconds);
    const bool in_range = range.above_min ? seconds > range.min : seconds >= range.min;
    if (value->empty() || ec != std::errc{} || ptr != end || !std::isfinite(seconds) || !in_range ||
        seconds > range.max) {
        error = std::string(option) + " is " + sensor::quoted_input(*value) + ", not " + describe(range);
        return std::nullopt;
    }
    return seconds;
}

std::optional<std::string_view> ArgCursor::take_nonempty_value(std::string_view option, std::string_view what,
                                                               std::string &error)
{
    const auto value = take_value(option, error);
    if (value && value->empty()) {
        error = std::string(option) + " needs " + std::string(what);
        return std::nullopt;
    }
    return value;
}

} // namespace veskar::tool
