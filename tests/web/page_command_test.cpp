// The page's commands: what each body means, and the one-line refusals of
// everything else (the body is whatever a browser, or anyone, POSTs).
#include <gtest/gtest.h>

#include <string>

#include "emulator/web/page_command.h"
#include "sensor/printable_text.h"

using namespace veskar::emu::web;
using namespace std::string_literals;

namespace {

// A refusal quotes the input cut short (80 characters, an escaped byte
// taking four), so even the longest stays bounded.
constexpr std::size_t refusal_max = 512;

PageCommand sensor_command(std::string line)
{
    PageCommand c;
    c.kind = PageCommand::Kind::sensor;
    c.sensor_line = std::move(line);
    return c;
}

PageCommand bare(PageCommand::Kind kind)
{
    PageCommand c;
    c.kind = kind;
    return c;
}

PageCommand speed(double times)
{
    PageCommand c;
    c.kind = PageCommand::Kind::speed;
    c.speed = times;
    return c;
}

void expect_one_printable_line(const std::string &error)
{
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // Printable as it is: no control bytes, and UTF-8 only where well formed
    // (the reply carries it in a JSON string).
    EXPECT_EQ(veskar::sensor::printable(error), error);
    for (const char c : error)
        EXPECT_TRUE(c != '\x7f' && static_cast<unsigned char>(c) >= ' ') << "byte " << int(c) << " in " << error;
    EXPECT_LE(error.size(), refusal_max);
}

} // namespace

TEST(PageCommand, EveryCommandTheParseOffers)
{
    struct Case {
        std::string body;
        PageCommand command;
    };
    for (const Case &c : {
             Case{"sensor humidity 61", sensor_command("humidity 61")},
             Case{"sensor frame 1,2,3,4", sensor_command("frame 1,2,3,4")},
             Case{"sensor", sensor_command("")}, // shows the sensor's state
             Case{"sensor \t humidity 61 \t ", sensor_command("humidity 61")},
             Case{"  sensor temperature -3.5\n", sensor_command("temperature -3.5")},
             Case{"sensor absent\r\n", sensor_command("absent")},
             Case{"pause", bare(PageCommand::Kind::pause)},
             Case{"resume", bare(PageCommand::Kind::resume)},
             Case{"step", bare(PageCommand::Kind::step)},
             Case{"reset", bare(PageCommand::Kind::reset)},
             Case{" \tpause \t", bare(PageCommand::Kind::pause)},
             Case{"resume\n", bare(PageCommand::Kind::resume)},
             Case{"step\r\n", bare(PageCommand::Kind::step)},
             Case{"speed 1", speed(1)},
             Case{"speed 10", speed(10)},
             Case{"speed 100", speed(100)},
             Case{"speed max", speed(0)},
             Case{"speed\t\t100  ", speed(100)},
             Case{"speed max\n", speed(0)},
         }) {
        SCOPED_TRACE(testing::PrintToString(c.body));
        std::string error;
        const auto command = parse_page_command(c.body, error);
        ASSERT_TRUE(command) << error;
        EXPECT_EQ(*command, c.command);
    }
}

TEST(PageCommand, EverythingElseIsRefusedWithOnePrintableLine)
{
    const std::string longest_sensor = "sensor " + std::string(page_command_max - 7, 'x');
    for (const std::string &body : {
             ""s, " "s, "\t \t"s, "\n"s, "\r\n"s,
             // words it does not know, or not quite
             "PAUSE"s, "Pause"s, "paused"s, "sensors humidity 61"s, "sensor_ humidity"s, "stop"s, "run"s,
             "help"s, "speed"s, "speed "s, "-pause"s, "pause;reset"s,
             // a value where none is taken
             "pause now"s, "resume 1"s, "step 10"s, "reset all"s,
             // speeds the page does not offer
             "speed 2"s, "speed 0"s, "speed -1"s, "speed 1.0"s, "speed 10.0"s, "speed 1e1"s, "speed 0x10"s,
             "speed MAX"s, "speed fast"s, "speed 10 10"s, "speed 1000"s, "speed +10"s, "speed 010"s,
             // more than one line, or bytes that are not printable ASCII
             "pause\n\n"s, "pause\nreset"s, "pause\r"s, "pa\ruse"s, "\npause"s, "pause\n\r"s,
             "\0pause"s, "pause\0"s, "sensor humidity\0 61"s, "sensor humidity 61\x7f"s, "\x1b[2Jpause"s,
             "sensor humidity 61\x0b"s, "sensor temperature 21\xc2\xb0"s, "sensor \xff\xfe"s, "reset\x85"s,
             "sensor "s + std::string(page_command_max - 7, '\x01'), std::string(200, '\xff'),
             // longer than a command can be, also when a line end would take it back within
             longest_sensor + "x"s, std::string(page_command_max, ' ') + "pause"s, longest_sensor + "\n"s,
             std::string(100'000, 'A'),
         }) {
        SCOPED_TRACE(testing::PrintToString(body.substr(0, 60)));
        std::string error;
        const auto command = parse_page_command(body, error);
        EXPECT_FALSE(command) << "taken as kind " << int(command ? command->kind : PageCommand::Kind::pause);
        expect_one_printable_line(error);
    }
}

TEST(PageCommand, TheSizeBoundIsTheLongestBodyTaken)
{
    const std::string longest = "sensor " + std::string(page_command_max - 7, 'x');
    ASSERT_EQ(longest.size(), page_command_max);
    std::string error;
    const auto command = parse_page_command(longest, error);
    ASSERT_TRUE(command) << error;
    EXPECT_EQ(command->sensor_line, std::string(page_command_max - 7, 'x'));

    EXPECT_FALSE(parse_page_command(longest + "x", error));
    EXPECT_NE(error.find(std::to_string(page_command_max)), std::string::npos) << error;
}

TEST(PageCommand, ARefusalNamesWhatWasWrong)
{
    struct Case {
        std::string body;
        std::string said; // found in the refusal
    };
    for (const Case &c : {
             Case{"", "empty"},
             Case{"   ", "empty"},
             Case{"jump 3", "\"jump\""},
             Case{"speed 7", "\"7\""},
             Case{"step 10", "\"10\""},
             Case{"pause\nreset", "\\n"}, // the line end shown, not taken
             Case{"sensor \x01", "\\x01"},
         }) {
        SCOPED_TRACE(testing::PrintToString(c.body));
        std::string error;
        EXPECT_FALSE(parse_page_command(c.body, error));
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
    }
}
