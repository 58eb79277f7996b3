#include "vcd_reader.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <numeric>

namespace veskar::judge {

namespace {

// Whitespace-separated words with the line each starts on.
class Words {
public:
    explicit Words(std::string_view text) : text_(text) {}

    std::optional<std::string_view> next()
    {
        while (at_ < text_.size() && is_blank(text_[at_])) {
            if (text_[at_] == '\n')
                ++line_;
            ++at_;
        }
        if (at_ == text_.size())
            return std::nullopt;
        const std::size_t begin = at_;
        while (at_ < text_.size() && !is_blank(text_[at_]))
            ++at_;
        return text_.substr(begin, at_ - begin);
    }
    std::size_t line() const { return line_; }

private:
    static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t line_ = 1;
};

[[noreturn]] void broken(const Words &words, const std::string &what)
{
    throw CaptureError("not a readable VCD file: " + what + " (line " + std::to_string(words.line()) + ")");
}

// Skips to the $end closing a section.
void skip_section(Words &words)
{
    while (const auto word = words.next()) {
        if (*word == "$end")
            return;
    }
    broken(words, "a section without its $end");
}

std::optional<std::uint64_t> whole_number(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// sigrok's export says its rate in a comment ("Acquisition with 2/2
// channels at 24 MHz"); its time stamps are rounded to the timescale, so the
// rate is the better measure of a sample.
std::optional<double> comment_rate(Words &words)
{
    std::vector<std::string_view> seen;
    for (auto word = words.next();; word = words.next()) {
        if (!word)
            broken(words, "a section without its $end");
        if (*word == "$end")
            break;
        if (seen.size() < 16)
            seen.push_back(*word);
    }
    for (std::size_t i = 0; i + 2 < seen.size(); ++i) {
        if (seen[i] != "at")
            continue;
        double number = 0;
        const auto [end, ec] = std::from_chars(seen[i + 1].data(), seen[i + 1].data() + seen[i + 1].size(), number);
        static const std::map<std::string_view, double> units{{"Hz", 1}, {"kHz", 1e3}, {"MHz", 1e6}, {"GHz", 1e9}};
        if (ec == std::errc{} && end == seen[i + 1].data() + seen[i + 1].size() && number > 0 && number < 1e4 &&
            units.contains(seen[i + 2]))
            return number * units.at(seen[i + 2]);
    }
    return std::nullopt;
}

// "$timescale 1 us $end" or "$timescale 10ns $end": picoseconds per unit.
Picoseconds read_timescale(Words &words)
{
    std::string joined;
    for (auto word = words.next(); word && *word != "$end"; word = words.next()) {
        joined += *word;
        if (joined.size() > 16)
            broken(words, "a timescale that is not 1, 10 or 100 of s, ms, us, ns or ps");
    }
    const auto digits = joined.find_first_not_of("0123456789");
    const auto number = whole_number(std::string_view(joined).substr(0, digits));
    const std::string unit = digits == std::string::npos ? "" : joined.substr(digits);
    static const std::map<std::string, Picoseconds> units{
        {"s", ps_per_second}, {"ms", milliseconds(1)}, {"us", microseconds(1)}, {"ns", nanoseconds(1)}, {"ps", 1}};
    if (!number || (*number != 1 && *number != 10 && *number != 100) || !units.contains(unit) ||
        (unit == "s" && *number != 1))
        broken(words, "a timescale that is not 1, 10 or 100 of s, ms, us, ns or ps");
    return *number * units.at(unit);
}

} // namespace

Capture read_vcd(std::string_view text, const std::vector<std::string> &wanted)
{
    if (text.size() > max_vcd_bytes)
        throw CaptureError("the VCD file is larger than " + std::to_string(max_vcd_bytes >> 20) + " MiB");
    Words words(text);
    Capture capture;
    capture.format = "VCD";
    Picoseconds timescale = 0;
    std::optional<double> sample_rate;
    // A code's recorder, when the code is a channel asked for; every code
    // declared maps (codes may be shared by several names).
    std::map<std::string, std::vector<std::size_t>, std::less<>> codes;
    std::vector<SignalRecorder> recorders;
    std::vector<std::string> recorded_names;
    bool definitions_done = false;
    while (!definitions_done) {
        const auto word = words.next();
        if (!word)
            throw CaptureError(capture.names.empty() ? "not a capture: neither a sigrok session nor a VCD file"
                                                     : "not a readable VCD file: no $enddefinitions");
        if (*word == "$timescale") {
            timescale = read_timescale(words);
        } else if (*word == "$var") {
            const auto type = words.next(), size = words.next(), code = words.next(), name = words.next();
            if (!type || !name)
                broken(words, "a $var without type, size, code and name");
            skip_section(words); // an optional bit range, then $end
            if (capture.names.size() >= 4096)
                broken(words, "more than 4096 variables");
            capture.names.emplace_back(*name);
            auto &users = codes[std::string(*code)];
            if (*size != "1")
                continue; // buses and reals are not logic lines
            for (const std::string &name_wanted : wanted) {
                if (name_wanted == *name && std::find(recorded_names.begin(), recorded_names.end(), name_wanted) ==
                                                recorded_names.end()) {
                    users.push_back(recorders.size());
                    recorders.emplace_back(name_wanted);
                    recorded_names.push_back(name_wanted);
                }
            }
        } else if (*word == "$comment") {
            if (const auto rate = comment_rate(words))
                sample_rate = rate;
        } else if (*word == "$enddefinitions") {
            skip_section(words);
            definitions_done = true;
        } else if (word->starts_with("$")) {
            skip_section(words); // $date, $version, $comment, $scope, $upscope
        } else {
            throw CaptureError(capture.names.empty() ? "not a capture: neither a sigrok session nor a VCD file"
                                                     : "not a readable VCD file: \"" +
                                                           std::string(word->substr(0, 16)) + "\" among its definitions");
        }
    }
    if (timescale == 0)
        broken(words, "no $timescale");

    std::uint64_t now = 0;
    bool any_time = false;
    std::uint64_t step = 0; // the greatest common divisor of the time steps
    const auto set = [&](std::string_view code, char value) {
        const auto found = codes.find(code);
        if (found == codes.end())
            broken(words, "a value for an undeclared code");
        for (const std::size_t user : found->second)
            recorders[user].level(now * timescale, value == '1');
    };
    while (const auto word = words.next()) {
        const char first = (*word)[0];
        if (first == '#') {
            const auto t = whole_number(word->substr(1));
            if (!t || *t > never / timescale)
                broken(words, "a time stamp that is not a whole number within range");
            if (any_time && *t < now)
                broken(words, "time going backwards");
            if (any_time && *t > now)
                step = std::gcd(step, *t - now);
            now = *t;
            any_time = true;
        } else if (first == '0' || first == '1' || first == 'x' || first == 'X' || first == 'z' || first == 'Z') {
            if (word->size() < 2)
                broken(words, "a value change without its code");
            set(word->substr(1), first);
        } else if (first == 'b' || first == 'B') {
            const auto code = words.next();
            if (!code)
                broken(words, "a vector change without its code");
            set(*code, word->back());
        } else if (first == 'r' || first == 'R') {
            if (!words.next())
                broken(words, "a real change without its code");
        } else if (*word == "$comment") {
            skip_section(words);
        } else if (*word == "$dumpvars" || *word == "$dumpall" || *word == "$dumpon" || *word == "$dumpoff" ||
                   *word == "$end") {
            // The changes inside are ordinary changes.
        } else {
            broken(words, "\"" + std::string(word->substr(0, 16)) + "\" where a value change belongs");
        }
    }
    capture.sample_period = timescale * std::max<std::uint64_t>(step, 1);
    // A file with too few changes to show its sampling says only its unit.
    if (step == 0)
        capture.sample_period = timescale;
    if (sample_rate)
        capture.sample_period = std::max<Picoseconds>(1, static_cast<Picoseconds>(1e12 / *sample_rate + 0.5));
    capture.end = now * timescale;
    for (SignalRecorder &recorder : recorders)
        capture.signals.push_back(recorder.take());
    return capture;
}

} // namespace veskar::judge
