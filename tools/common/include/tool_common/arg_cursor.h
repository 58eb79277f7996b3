// Reading a command line, the way every veskar program reads its own: each
// option at most once, a value right after its option, numbers checked
// against their range with a message that names it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veskar::tool {

// The range a whole-number option accepts, and the unit its message names
// ("milliseconds"; empty: none).
struct WholeNumberRange {
    std::uint64_t min = 0;
    std::uint64_t max = UINT64_MAX;
    std::string_view unit;
};

// The range a number-of-seconds option accepts; `above_min`: `min` itself
// is refused.
struct SecondsRange {
    double min = 0;
    bool above_min = false;
    double max = 0;
};

// Walks the arguments; an option that takes a value fetches it from here.
// Every program's options may be given once: a second one is refused
// rather than left to override the first in silence.
class ArgCursor {
public:
    explicit ArgCursor(std::span<char *const> args) : args_(args) {}
    // argv as main() has it (argv[0] is the program).
    ArgCursor(int argc, char *const argv[])
        : args_(argv + 1, argc > 1 ? static_cast<std::size_t>(argc - 1) : 0)
    {
    }

    bool done() const { return next_ >= args_.size(); }
    // The next argument; "-h" comes back as "--help", the option it stands
    // for. When it is an option (starts with '-') already given, nothing,
    // with `error` set to "option --X given twice".
    std::optional<std::string_view> take_option(std::string &error);
    // The value of `option`; nothing (and `error` set) when the arguments end.
    std::optional<std::string_view> take_value(std::string_view option, std::string &error);
    // The value of `option` as a whole number in `range`; nothing (and
    // `error` naming the range) when it is missing or not one.
    std::optional<std::uint64_t> take_whole_number(std::string_view option, const WholeNumberRange &range,
                                                   std::string &error);
    // The value of `option` as a finite decimal number of seconds in `range`.
    std::optional<double> take_seconds(std::string_view option, const SecondsRange &range, std::string &error);
    // A value that must not be empty (a file name, a text); `what` says what
    // it names in the message ("a file name").
    std::optional<std::string_view> take_nonempty_value(std::string_view option, std::string_view what,
                                                        std::string &error);
    // The next argument, as it is: no once-only rule (a reader of options
    // wants take_option).
    std::string_view take() { return args_[next_++]; }

private:
    std::span<char *const> args_;
    std::size_t next_ = 0;
    std::vector<std::string_view> options_seen_;
};

// A whole number from 0 to `max`, decimal digits only.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max);

// "an option": an argument of more than one character starting with '-'
// ("-" alone is an operand, as for most programs).
bool is_option(std::string_view argument);

} // namespace veskar::tool
