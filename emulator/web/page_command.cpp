/*
 * Parses one command body for the run: the length is checked, a single line end is dropped,
 * printable ASCII is required, blanks are trimmed, and the text splits at its first blank into a
 * verb and the rest. The verb is matched against sensor, speed and the bare commands in that
 * order. Every refusal fills `error` with one line that quotes the offending text through
 * sensor::quoted_input.
 */
#include "emulator/web/page_command.h"

#include <array>
#include <utility>

#include "sensor/printable_text.h"

namespace veskar::emu::web {

namespace {

constexpr std::string_view blanks = " \t";

// All blanks give an empty view; otherwise the span from the first to the last non-blank, so "
// step\t" becomes "step".
std::string_view trim(std::string_view text)
{
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The speeds the page offers; as fast as it goes is 0.
constexpr std::array<std::pair<std::string_view, double>, 4> speeds{{{"1", 1}, {"10", 10}, {"100", 100}, {"max", 0}}};

constexpr std::array<std::pair<std::string_view, PageCommand::Kind>, 4> bare_commands{{
    {"pause", PageCommand::Kind::pause},
    {"resume", PageCommand::Kind::resume},
    {"step", PageCommand::Kind::step},
    {"reset", PageCommand::Kind::reset},
}};

// Tab is the only byte below space let through; DEL and bytes from 0x80 up fail whether char is
// signed or not.
bool printable_ascii(std::string_view text)
{
    for (const char c : text)
        if (c != '\t' && (c < ' ' || c > '~'))
            return false;
    return true;
}

} // namespace

std::optional<PageCommand> parse_page_command(std::string_view text, std::string &error)
{
    // Checked before the line end is removed, so the limit counts it.
    if (text.size() > page_command_max) {
        error = "command longer than " + std::to_string(page_command_max) + " bytes";
        return std::nullopt;
    }
    // One line: a single trailing line end is allowed, nothing else that
    // is not printable (the sensor's language is ASCII too).
    if (text.ends_with("\r\n"))
        text.remove_suffix(2);
    else if (text.ends_with('\n'))
        text.remove_suffix(1);
    if (!printable_ascii(text)) {
        error = "command " + sensor::quoted_input(text) + " is not one line of printable ASCII";
        return std::nullopt;
    }
    text = trim(text);
    // "sensor  set x" gives verb "sensor" and rest "set x"; with no blank the whole text is the
    // verb and the rest is empty.
    const auto blank = text.find_first_of(blanks);
    const std::string_view verb = text.substr(0, blank);
    const std::string_view rest = blank == std::string_view::npos ? std::string_view{} : trim(text.substr(blank));

    PageCommand command;
    if (verb == "sensor") {
        command.kind = PageCommand::Kind::sensor;
        // The rest goes to the sensor unparsed, even when empty.
        command.sensor_line = std::string(rest);
        return command;
    }
    if (verb == "speed") {
        // Exact text match: "speed max" gives 0, while "speed 10.0" is refused.
        for (const auto &[name, value] : speeds)
            if (rest == name) {
                command.kind = PageCommand::Kind::speed;
                command.speed = value;
                return command;
            }
        error = "speed is " + sensor::quoted_input(rest) + ", not 1, 10, 100 or max";
        return std::nullopt;
    }
    for (const auto &[name, kind] : bare_commands)
        if (verb == name) {
            // A bare command with anything after it is refused rather than ignored.
            if (!rest.empty()) {
                error = std::string(verb) + " takes no value, got " + sensor::quoted_input(rest);
                return std::nullopt;
            }
            command.kind = kind;
            return command;
        }
    // The verb is empty only when the text was empty or blanks after the line end.
    error = verb.empty() ? "empty command; use sensor, pause, resume, step, reset or speed"
                         : "unknown command " + sensor::quoted_input(verb) +
                               "; use sensor, pause, resume, step, reset or speed";
    return std::nullopt;
}

} // namespace veskar::emu::web
