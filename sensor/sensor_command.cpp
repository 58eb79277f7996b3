#include "sensor_command.h"

#include "dht11_options.h"
#include "printable_text.h"

namespace veskar::sensor {

namespace {

constexpr std::string_view blanks = " \t\r\n";
constexpr std::string_view commands_hint = "use humidity, temperature, frame, fault or timing";

std::string_view trim(std::string_view text)
{
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

} // namespace

void apply(const SensorChange &change, Dht11Config &config)
{
    if (change.frame)
        config.frame = *change.frame;
    if (change.humidity)
        put_humidity(config.frame, *change.humidity);
    if (change.temperature)
        put_temperature(config.frame, *change.temperature);
    if (change.fault)
        config.fault = *change.fault;
    if (change.timing)
        apply(*change.timing, config);
}

namespace {

std::optional<SensorChange> parse_command(std::string_view text, std::string &error)
{
    text = trim(text);
    const auto blank = text.find_first_of(blanks);
    const std::string_view verb = text.substr(0, blank);
    const std::string_view argument =
        blank == std::string_view::npos ? std::string_view{} : trim(text.substr(blank));
    if (verb.empty()) {
        error = "empty sensor command; " + std::string(commands_hint);
        return std::nullopt;
    }
    const bool known = verb == "humidity" || verb == "temperature" || verb == "frame" || verb == "fault" ||
                       verb == "timing";
    if (!known) {
        error = "unknown sensor command " + quoted_input(verb) + "; " + std::string(commands_hint);
        return std::nullopt;
    }
    if (argument.empty()) {
        error = std::string(verb) + " needs a value";
        return std::nullopt;
    }
    // A frame's bytes may have blanks after their commas; the other values
    // are one word.
    if (verb != "frame" && argument.find_first_of(blanks) != std::string_view::npos) {
        error = std::string(verb) + " takes one value, got " + quoted_input(argument);
        return std::nullopt;
    }

    SensorChange change;
    if (verb == "humidity") {
        if (!(change.humidity = parse_humidity(argument, error)))
            return std::nullopt;
    } else if (verb == "temperature") {
        if (!(change.temperature = parse_temperature(argument, error)))
            return std::nullopt;
    } else if (verb == "frame") {
        if (!(change.frame = parse_frame(argument, error, "frame")))
            return std::nullopt;
    } else if (verb == "timing") {
        if (!(change.timing = parse_timing(argument, error, "timing")))
            return std::nullopt;
    } else {
        if (!(change.fault = parse_fault(argument, error, "fault")))
            return std::nullopt;
    }
    return change;
}

} // namespace

void apply(const SensorChange &change, Dht11Model &model)
{
    Dht11Config config = model.config();
    apply(change, config);
    model.set_config(config);
}

std::optional<SensorChange> parse_sensor_command(std::string_view text, std::string &error)
{
    auto change = parse_command(text, error);
    if (!change)
        error = printable(error);
    return change;
}

bool apply_sensor_command(std::string_view text, Dht11Model &model, std::string &error)
{
    const auto change = parse_sensor_command(text, error);
    if (!change)
        return false;
    apply(*change, model);
    return true;
}

std::optional<FrameValues> frame_values(const Frame &frame)
{
    constexpr std::uint8_t sign_bit = 0x80;
    constexpr std::uint8_t tenths_max = 9;
    const std::uint8_t temperature_tenths = frame[3] & static_cast<std::uint8_t>(~sign_bit);
    if (frame[1] > tenths_max || temperature_tenths > tenths_max ||
        frame != frame_with_checksum({frame[0], frame[1], frame[2], frame[3]}))
        return std::nullopt;
    const Tenths humidity = frame[0] * 10 + frame[1];
    const Tenths magnitude = frame[2] * 10 + temperature_tenths;
    return FrameValues{humidity, (frame[3] & sign_bit) ? -magnitude : magnitude};
}

std::string describe_sensor(const Dht11Config &config)
{
    const auto values = frame_values(config.frame);
    std::string frame;
    for (const std::uint8_t byte : config.frame)
        frame += (frame.empty() ? "" : ",") + std::to_string(byte);
    const Dht11Fault fault = config.fault;
    const std::string timing = describe_timing(config);
    const std::string readable = values ? "humidity " + format_tenths(values->humidity) + " %RH, temperature " +
                                              format_tenths(values->temperature) + " °C, "
                                        : "";
    return "sensor: " + readable + "frame " + frame + ", fault " +
           std::string(fault == Dht11Fault::none ? "none" : fault_name(fault)) +
           (timing.empty() ? "" : ", timing " + timing);
}

ControlReply control_sensor(std::string_view line, Dht11Model &model)
{
    std::string_view command = trim(line);
    constexpr std::string_view show = "sensor";
    if (command.starts_with(show) &&
        (command.size() == show.size() || blanks.find(command[show.size()]) != std::string_view::npos))
        command = trim(command.substr(show.size()));
    if (command.empty())
        return {true, describe_sensor(model.config())};
    std::string error;
    if (!apply_sensor_command(command, model, error))
        return {false, error};
    return {true, describe_sensor(model.config())};
}

} // namespace veskar::sensor
