#include "scenario_checks.h"

#include <string_view>
#include <variant>

#include "base/run_limits.h"
#include "dht11_reading.h"
#include "duration.h"
#include "printable_text.h"
#include "scenario_parser.h"
#include "sensor_command.h"
#include "tool_common/control_lines.h"

namespace veskar::fuzz {

namespace {

using sensor::Tenths;

constexpr std::string_view file_name = "fuzz.yaml";

// The value the frame's two bytes at `first` stand for, by the DHT11 rule
// (integral byte, tenths byte, sign in the tenths byte's top bit).
Tenths decoded(const sensor::Frame &frame, std::size_t first)
{
    const int tenths = frame[first + 1] & 0x7F;
    const Tenths magnitude = frame[first] * 10 + tenths;
    return (frame[first + 1] & 0x80) ? -magnitude : magnitude;
}

class Checker {
public:
    std::vector<std::string> violations;

    void expect(bool promise, const std::string &what)
    {
        if (!promise)
            violations.push_back(what);
    }

    void one_line_error(const std::string &error, std::string_view source)
    {
        expect(!error.empty(), std::string(source) + ": refused without a message");
        expect(error.find('\n') == std::string::npos, std::string(source) + ": message of more than one line: " + error);
    }

    void duration_round_trip(scenario::Picoseconds duration, std::string_view source)
    {
        expect(duration <= scenario::duration_max, std::string(source) + ": duration beyond the maximum");
        std::string error;
        const auto again = scenario::parse_duration(scenario::format_duration(duration), "again", error);
        expect(again == duration, std::string(source) + ": " + scenario::format_duration(duration) +
                                      " does not read back as itself");
    }

    // A change applied to a sensor leaves the bytes the DHT11 rule gives.
    void change_is_encoded(const sensor::SensorChange &change, std::string_view source)
    {
        sensor::Dht11Config config;
        sensor::apply(change, config);
        if (change.humidity) {
            expect(*change.humidity >= sensor::humidity_min && *change.humidity <= sensor::humidity_max,
                   std::string(source) + ": humidity out of range accepted");
            expect(config.frame[1] <= 9 && decoded(config.frame, 0) == *change.humidity,
                   std::string(source) + ": humidity bytes do not encode the value");
        }
        if (change.temperature) {
            expect(*change.temperature >= sensor::temperature_min && *change.temperature <= sensor::temperature_max,
                   std::string(source) + ": temperature out of range accepted");
            expect((config.frame[3] & 0x7F) <= 9 && decoded(config.frame, 2) == *change.temperature,
                   std::string(source) + ": temperature bytes do not encode the value");
        }
        if (change.humidity || change.temperature) {
            const sensor::Frame &f = config.frame;
            expect(f == sensor::frame_with_checksum({f[0], f[1], f[2], f[3]}),
                   std::string(source) + ": a value change left a wrong checksum");
        }
        (void)sensor::describe_sensor(config);
    }

    void scenario(const std::string &text)
    {
        scenario::Scenario parsed;
        try {
            parsed = scenario::parse_scenario(text, std::string(file_name));
        } catch (const scenario::ScenarioError &e) {
            const std::string message = e.what();
            one_line_error(message, "scenario");
            expect(message.rfind(std::string(file_name) + ":", 0) == 0, "scenario error without its place: " + message);
            return;
        }
        for (const scenario::Step &step : parsed.steps) {
            expect(step.place.line >= 1 && step.place.column >= 1, "step without a place");
            std::visit(
                [&](const auto &action) {
                    using Action = std::decay_t<decltype(action)>;
                    if constexpr (std::is_same_v<Action, scenario::Delay>) {
                        duration_round_trip(action.length, "delay");
                    } else if constexpr (std::is_same_v<Action, scenario::WaitSerial>) {
                        expect(!action.text.empty(), "wait-serial with an empty text accepted");
                        expect(action.timeout > 0, "wait-serial with no timeout accepted");
                        duration_round_trip(action.timeout, "wait-serial timeout");
                    } else if constexpr (std::is_same_v<Action, scenario::SetSensor>) {
                        const auto &change = action.change;
                        expect(change.frame || change.humidity || change.temperature || change.fault,
                               "set-sensor changing nothing accepted");
                        expect(!(change.frame && (change.humidity || change.temperature)),
                               "set-sensor with a frame and values accepted");
                        change_is_encoded(change, "set-sensor");
                    } else if constexpr (std::is_same_v<Action, scenario::ExpectPin>) {
                        expect(action.gpio <= scenario::gpio_max, "expect-pin beyond the Pico 2's GPIOs accepted");
                    } else {
                        expect(action.timeout > 0, "expect-wrap-in-exchange with no timeout accepted");
                        duration_round_trip(action.timeout, "expect-wrap-in-exchange timeout");
                    }
                },
                step.action);
        }
        // Whatever a scenario asks of the board stays inside what the
        // command line accepts, and no run it asks for outlasts the clock.
        if (parsed.board.timer_start_us)
            expect(*parsed.board.timer_start_us <= timer_start_max_us, "a timer-start beyond the limit accepted");
        if (parsed.board.sensor_settle)
            expect(*parsed.board.sensor_settle <= milliseconds(sensor_settle_max_ms),
                   "a sensor-settle beyond the limit accepted");
        Picoseconds longest = 0;
        for (const scenario::Step &step : parsed.steps) {
            if (const auto *delay = std::get_if<scenario::Delay>(&step.action))
                longest += delay->length;
            else if (const auto *wait = std::get_if<scenario::WaitSerial>(&step.action))
                longest += wait->timeout;
            else if (const auto *wrap = std::get_if<scenario::ExpectWrap>(&step.action))
                longest += wrap->timeout;
        }
        expect(longest <= run_time_max, "a scenario longer than a run may last accepted");
    }

    void command(std::string_view line)
    {
        std::string error;
        const auto change = sensor::parse_sensor_command(line, error);
        if (!change) {
            one_line_error(error, "sensor command");
            // Whatever the bytes, the message is text a terminal shows as it
            // is, and an input of any length is quoted in a bounded space.
            constexpr std::size_t message_max = 512;
            expect(sensor::printable(error) == error, "sensor command: message not escaped: " + error);
            expect(error.size() <= message_max, "sensor command: message of " + std::to_string(error.size()) + " bytes");
            return;
        }
        change_is_encoded(*change, "sensor command");
        // What was accepted, written back in the language, means the same.
        std::string again;
        if (change->humidity)
            again = "humidity " + sensor::format_tenths(*change->humidity);
        else if (change->temperature)
            again = "temperature " + sensor::format_tenths(*change->temperature);
        if (!again.empty())
            expect(sensor::parse_sensor_command(again, error) == change, "\"" + again + "\" reads differently");
    }

    void duration(std::string_view line)
    {
        std::string error;
        if (const auto value = scenario::parse_duration(line, "timeout", error))
            duration_round_trip(*value, "duration");
        else
            one_line_error(error, "duration");
    }
};

} // namespace

namespace {

// The --control feed's line splitter: fed in pieces of any size, it gives
// each newline-ended line (and a last one without) whole when it is within
// the bound and as overlong when not, holding no more than the bound.
void check_control_feed(std::string_view text, std::vector<std::string> &violations)
{
    tool::ControlLineSplitter splitter;
    std::vector<tool::ControlLine> got;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = 1 + static_cast<unsigned char>(text[at]) % 300;
        std::string_view piece = text.substr(at, length);
        at += piece.size();
        while (!piece.empty()) {
            tool::ControlLine line;
            bool complete = false;
            piece.remove_prefix(splitter.feed(piece, line, complete));
            if (complete)
                got.push_back(std::move(line));
            if (splitter.held() > tool::control_line_max)
                violations.push_back("--control: the splitter holds more than a line's bound");
        }
    }
    if (tool::ControlLine last; splitter.finish(last))
        got.push_back(std::move(last));
    std::vector<tool::ControlLine> expected;
    for (std::string_view rest = text; !rest.empty();) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        expected.push_back(line.size() > tool::control_line_max ? tool::ControlLine{{}, true}
                                                                 : tool::ControlLine{std::string(line), false});
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    bool same = got.size() == expected.size();
    for (std::size_t i = 0; same && i < got.size(); ++i)
        same = got[i].text == expected[i].text && got[i].overlong == expected[i].overlong;
    if (!same)
        violations.push_back("--control: the lines split are not the feed's lines");
}

} // namespace

std::vector<std::string> check_scenario_input(std::span<const std::uint8_t> input)
{
    const std::string text(input.begin(), input.end());
    Checker checker;
    checker.scenario(text);
    std::string_view rest = text;
    for (;;) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        checker.command(line);
        checker.duration(line);
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    check_control_feed(text, checker.violations);
    return checker.violations;
}

} // namespace veskar::fuzz
