#include "dht11_timing.h"

#include <array>
#include <charconv>
#include <utility>

#include "printable_text.h"

namespace veskar::sensor {

namespace {

constexpr std::array<std::pair<std::string_view, TimingField>, 11> timing_field_names{{
    {"response-delay", TimingField::response_delay},
    {"response-low", TimingField::response_low},
    {"response-high", TimingField::response_high},
    {"bit-low", TimingField::bit_low},
    {"zero-high", TimingField::zero_high},
    {"one-high", TimingField::one_high},
    {"end-low", TimingField::end_low},
    {"late-delay", TimingField::late_delay},
    {"glitch-width", TimingField::glitch_width},
    {"glitch-bit", TimingField::glitch_bit},
    {"truncate-after", TimingField::truncate_after},
}};
constexpr std::string_view timing_names_hint =
    "use response-delay, response-low, response-high, bit-low, zero-high, one-high, end-low, late-delay, "
    "glitch-width (microseconds), glitch-bit, truncate-after (0-40) or default";
constexpr int timing_frame_bits = 40;
constexpr Picoseconds timing_ps_per_ns = 1000;

bool is_count(TimingField field) { return field == TimingField::glitch_bit || field == TimingField::truncate_after; }

// "38", "38.5", "0.125": microseconds with at most three decimals.
std::optional<Picoseconds> parse_microseconds(std::string_view text)
{
    const auto dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
    if (whole.empty() || (dot != std::string_view::npos && (fraction.empty() || fraction.size() > 3)))
        return std::nullopt;
    std::uint64_t us = 0;
    auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), us);
    if (ec != std::errc{} || end != whole.data() + whole.size() || microseconds(1) * us / microseconds(1) != us)
        return std::nullopt;
    std::uint64_t ns = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const char digit = i < fraction.size() ? fraction[i] : '0';
        if (digit < '0' || digit > '9')
            return std::nullopt;
        ns = ns * 10 + static_cast<std::uint64_t>(digit - '0');
    }
    if (us > timing_max / microseconds(1))
        return std::nullopt;
    return microseconds(us) + nanoseconds(ns);
}

std::optional<Picoseconds> parse_count(std::string_view text)
{
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value > timing_frame_bits)
        return std::nullopt;
    return value;
}

Picoseconds *duration_of(TimingField field, Dht11Config &config)
{
    Dht11Timing &t = config.timing;
    switch (field) {
    case TimingField::response_delay: return &t.response_delay;
    case TimingField::response_low: return &t.response_low;
    case TimingField::response_high: return &t.response_high;
    case TimingField::bit_low: return &t.bit_low;
    case TimingField::zero_high: return &t.zero_high;
    case TimingField::one_high: return &t.one_high;
    case TimingField::end_low: return &t.end_low;
    case TimingField::late_delay: return &config.late_delay;
    case TimingField::glitch_width: return &config.glitch_width;
    case TimingField::glitch_bit:
    case TimingField::truncate_after: break;
    }
    return nullptr;
}

Picoseconds value_of(TimingField field, const Dht11Config &config)
{
    if (field == TimingField::glitch_bit)
        return static_cast<Picoseconds>(config.glitch_bit);
    if (field == TimingField::truncate_after)
        return static_cast<Picoseconds>(config.truncate_after_bits);
    return *duration_of(field, const_cast<Dht11Config &>(config));
}

std::string format_microseconds(Picoseconds ps)
{
    std::string text = std::to_string(ps / microseconds(1));
    std::uint64_t ns = ps % microseconds(1) / timing_ps_per_ns;
    if (ns != 0) {
        std::string fraction = std::to_string(ns + 1000).substr(1);
        fraction.erase(fraction.find_last_not_of('0') + 1);
        text += "." + fraction;
    }
    return text;
}

} // namespace

std::optional<TimingChange> parse_timing(std::string_view text, std::string &error, std::string_view what)
{
    TimingChange change;
    if (text.empty()) {
        error = std::string(what) + " needs NAME=VALUE settings; " + std::string(timing_names_hint);
        return std::nullopt;
    }
    for (;;) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        if (item == "default") {
            change.back_to_default = true;
        } else {
            const auto equals = item.find('=');
            const std::string_view name = item.substr(0, equals);
            const TimingField *field = nullptr;
            for (const auto &[known, value] : timing_field_names) {
                if (known == name)
                    field = &value;
            }
            if (!field || equals == std::string_view::npos) {
                error = std::string(what) + ": " + quoted_input(item) + " is not a setting; " + std::string(timing_names_hint);
                return std::nullopt;
            }
            const std::string_view value_text = item.substr(equals + 1);
            const auto value = is_count(*field) ? parse_count(value_text) : parse_microseconds(value_text);
            if (!value) {
                error = std::string(what) + ": " + std::string(name) + " is " + quoted_input(value_text) +
                        (is_count(*field) ? ", not a whole number from 0 to 40"
                                          : ", not microseconds from 0 to 1000000 with at most three decimals");
                return std::nullopt;
            }
            change.settings.push_back({*field, *value});
        }
        if (comma == std::string_view::npos)
            return change;
        text.remove_prefix(comma + 1);
    }
}

void apply(const TimingChange &change, Dht11Config &config)
{
    if (change.back_to_default) {
        const Dht11Config datasheet;
        config.timing = datasheet.timing;
        config.late_delay = datasheet.late_delay;
        config.glitch_width = datasheet.glitch_width;
        config.glitch_bit = datasheet.glitch_bit;
        config.truncate_after_bits = datasheet.truncate_after_bits;
    }
    for (const TimingSetting &setting : change.settings) {
        if (setting.field == TimingField::glitch_bit)
            config.glitch_bit = static_cast<int>(setting.value);
        else if (setting.field == TimingField::truncate_after)
            config.truncate_after_bits = static_cast<int>(setting.value);
        else
            *duration_of(setting.field, config) = setting.value;
    }
}

std::string describe_timing(const Dht11Config &config)
{
    const Dht11Config datasheet;
    std::string text;
    for (const auto &[name, field] : timing_field_names) {
        const Picoseconds value = value_of(field, config);
        if (value == value_of(field, datasheet))
            continue;
        text += (text.empty() ? "" : ",") + std::string(name) + "=" +
                (is_count(field) ? std::to_string(value) : format_microseconds(value));
    }
    return text;
}

} // namespace veskar::sensor
