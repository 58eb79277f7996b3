/*
 * Builds the handler for gdb's monitor commands: help, the virtual time with the report cycle, and
 * sensor commands passed to the given callback. Any other command gets no answer.
 */
#include "emulator/cli/monitor_commands.h"

#include <cstdio>

namespace veskar::emu {

namespace {

constexpr std::string_view help =
    "  time     the virtual time and the report cycle under way\n"
    "  sensor   the DHT11's state; sensor humidity 55.0 | temperature -5.3 |\n"
    "           frame 45,0,23,4[,72] | fault absent|stuck-low|truncated|glitch|late|none\n";

std::string describe_time(const Machine &machine)
{
    const auto completed = static_cast<unsigned long long>(machine.cycles_completed());
    char text[96];
    // The cycle under way is one past the completed count: after 3 completed cycles it shows cycle
    // 4 (3 completed).
    std::snprintf(text, sizeof text, "virtual time %.6f s, report cycle %llu (%llu completed)",
                  to_seconds(machine.now()), completed + 1, completed);
    return text;
}

} // namespace

gdb::MonitorHandler machine_monitor(const Machine &machine, SensorCommand sensor)
{
    return [&machine, sensor = std::move(sensor)](std::string_view command) -> std::optional<std::string> {
        if (command == "help")
            return std::string(help);
        if (command == "time")
            return describe_time(machine);
        // Takes "sensor" alone or followed by a space or tab, so "sensors" is not matched;
        // substr(6) drops the word, leaving empty args for a bare "sensor".
        if (command == "sensor" || command.starts_with("sensor ") || command.starts_with("sensor\t")) {
            std::string_view args = command.substr(6);
            while (!args.empty() && (args.front() == ' ' || args.front() == '\t'))
                args.remove_prefix(1);
            // An empty callback stands for no sensor on the board.
            return sensor ? sensor(args) : std::string("no sensor on GPIO 4");
        }
        return std::nullopt;
    };
}

} // namespace veskar::emu
