#include "console_line.h"

#include <cstdio>

namespace veskar::check {

namespace {

constexpr std::string_view degree_sign = "\xC2\xB0"; // UTF-8
constexpr std::string_view humidity_prefix = "Humidity: ";
constexpr std::string_view between_values = "%, Temperature: ";
constexpr std::string_view reading_suffix = "\xC2\xB0" "C";

bool is_printable_ascii(unsigned char c) { return c >= 0x20 && c < 0x7F; }

std::string quoted(std::string_view text) { return "\"" + shown(text) + "\""; }

} // namespace

bool is_text(std::string_view bytes, bool may_be_cut)
{
    for (std::size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            if (!is_printable_ascii(c) && c != '\r')
                return false;
            ++i;
            continue;
        }
        // RFC 3629: the lead byte gives the length and the range of the
        // first continuation byte (no overlong forms, no surrogates, nothing
        // past U+10FFFF).
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k >= bytes.size())
                return may_be_cut;
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
                return false;
        }
        // C1 control characters are UTF-8 but not text.
        if (length == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0)
            return false;
        i += length;
    }
    return true;
}

std::string shown(std::string_view bytes, std::size_t limit)
{
    std::string out;
    std::size_t characters = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (characters == limit)
            return out + "...";
        ++characters;
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (bytes.substr(i).starts_with(degree_sign)) {
            out += degree_sign;
            ++i;
        } else if (c == '\r') {
            out += "\\r";
        } else if (is_printable_ascii(c)) {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    return out;
}

ConsoleLine LineClassifier::classify(std::string_view raw) const
{
    ConsoleLine line;
    if (raw.ends_with("\r\n")) {
        line.ending = LineEnding::cr_lf;
        raw.remove_suffix(2);
    } else if (raw.ends_with('\n')) {
        line.ending = LineEnding::lf_only;
        raw.remove_suffix(1);
    }
    line.body = raw;
    line.garbled = !is_text(raw);

    for (std::size_t i = 0; i < std::size(operator_lines); ++i) {
        const std::string_view expected = operator_lines[i];
        const std::string_view name = expected.substr(0, expected.find(':') + 1);
        if (raw.starts_with(name)) {
            line.kind = LineKind::operator_line;
            line.operator_index = i;
            if (raw != expected)
                line.problem = quoted(raw) + " where \"" + std::string(expected) + "\" belongs";
            return line;
        }
    }
    if (raw == failure_text) {
        line.kind = LineKind::failure;
        return line;
    }
    if (raw.starts_with("Humidity")) {
        line.kind = LineKind::reading;
        judge_reading(line);
        return line;
    }
    line.problem = quoted(raw) + " is not a line veskar prints";
    return line;
}

void LineClassifier::judge_reading(ConsoleLine &line) const
{
    const std::string_view body = line.body;
    const std::size_t middle = body.find(between_values);
    if (!body.starts_with(humidity_prefix) || middle == std::string_view::npos || !body.ends_with(reading_suffix) ||
        middle + between_values.size() > body.size() - reading_suffix.size()) {
        line.problem = quoted(body) + " is not this firmware's line (a reading is \"Humidity: H%, Temperature: T\xC2\xB0" "C\")";
        return;
    }
    const std::string_view humidity = body.substr(humidity_prefix.size(), middle - humidity_prefix.size());
    const std::size_t temperature_at = middle + between_values.size();
    const std::string_view temperature =
        body.substr(temperature_at, body.size() - reading_suffix.size() - temperature_at);
    if (!values_.contains(humidity))
        line.problem = "humidity " + quoted(humidity) + " is no value a DHT11 frame gives";
    else if (!values_.contains(temperature))
        line.problem = "temperature " + quoted(temperature) + " is no value a DHT11 frame gives";
}

} // namespace veskar::check
