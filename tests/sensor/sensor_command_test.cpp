// The sensor command language: what each command does to the frame and
// fault (bytes worked out by hand from the DHT11 encoding), and the one-line
// refusals.
#include <gtest/gtest.h>

#include <algorithm>

#include "sensor_command.h"

using namespace veskar::sensor;

namespace {

Dht11Config after(const std::vector<std::string> &commands)
{
    Dht11Model model; // frame 45,0,23,4,72, no fault
    for (const auto &command : commands) {
        std::string error;
        EXPECT_TRUE(apply_sensor_command(command, model, error)) << command << ": " << error;
    }
    return model.config();
}

} // namespace

TEST(SensorCommand, ValuesBecomeIntegralAndTenthsBytes)
{
    struct Case {
        std::vector<std::string> commands;
        Frame frame;
    };
    for (const Case &c : {
             Case{{"humidity 55.0"}, {55, 0, 23, 4, 82}},
             Case{{"humidity 0"}, {0, 0, 23, 4, 27}},
             Case{{"humidity 255.9"}, {255, 9, 23, 4, 35}},  // 291 mod 256
             Case{{"temperature 21.7"}, {45, 0, 21, 7, 73}},
             Case{{"temperature +3"}, {45, 0, 3, 0, 48}},
             Case{{"temperature -5.3"}, {45, 0, 5, 0x83, 181}}, // sign in the tenths byte's top bit
             Case{{"temperature -0.4"}, {45, 0, 0, 0x84, 177}},
             Case{{"temperature -0.0"}, {45, 0, 0, 0, 45}},
             Case{{"temperature -255.9"}, {45, 0, 255, 0x89, 181}}, // 45+255+137 = 437
             Case{{"humidity 60.5", "temperature 30.1"}, {60, 5, 30, 1, 96}},
             Case{{"frame 1,2,3,4"}, {1, 2, 3, 4, 10}},
             Case{{"frame 1,2,3,4,99"}, {1, 2, 3, 4, 99}}, // a wrong checksum stays wrong...
             Case{{"frame 1,2,3,4,99", "humidity 7.1"}, {7, 1, 3, 4, 15}}, // ...until a value is set
             Case{{"  \thumidity   12.3 \r\n"}, {12, 3, 23, 4, 42}},
             Case{{"frame 45, 0, 23, 4"}, {45, 0, 23, 4, 72}}, // blanks after the commas, as people type it
             Case{{"frame 1 ,2,\t3 , 4, 99"}, {1, 2, 3, 4, 99}},
         }) {
        SCOPED_TRACE(testing::PrintToString(c.commands));
        const Dht11Config config = after(c.commands);
        EXPECT_EQ(config.frame, c.frame);
        EXPECT_EQ(config.fault, Dht11Fault::none);
    }
}

TEST(SensorCommand, FaultsComeAndGoWithoutTouchingTheFrame)
{
    for (const auto &[name, fault] : std::vector<std::pair<std::string, Dht11Fault>>{
             {"absent", Dht11Fault::absent},
             {"stuck-low", Dht11Fault::stuck_low},
             {"truncated", Dht11Fault::truncated},
             {"glitch", Dht11Fault::glitch},
             {"late", Dht11Fault::late},
         }) {
        const Dht11Config faulty = after({"humidity 50.0", "fault " + name, "temperature 20.0"});
        EXPECT_EQ(faulty.fault, fault) << name;
        EXPECT_EQ(faulty.frame, (Frame{50, 0, 20, 0, 70})) << name;
        EXPECT_EQ(after({"fault " + name, "fault none"}).fault, Dht11Fault::none) << name;
    }
}

TEST(SensorCommand, RefusalsAreOneLineAndLeaveTheSensorAlone)
{
    struct Case {
        std::string command;
        std::string mentions; // a part of the message the user needs
    };
    for (const Case &c : {
             Case{"", "humidity, temperature, frame, fault or timing"},
             Case{"   ", "humidity, temperature, frame, fault or timing"},
             Case{"pressure 1013", "unknown sensor command \"pressure\""},
             Case{"HUMIDITY 50", "unknown"},
             Case{"humidity", "needs a value"},
             Case{"humidity 55 56", "one value"},
             Case{"humidity 55.05", "more than one decimal"},
             Case{"humidity 256.0", "0.0 to 255.9"},
             Case{"humidity -0.1", "0.0 to 255.9"},
             Case{"humidity 99999999999999999999", "0.0 to 255.9"},
             Case{"temperature 256", "-255.9 to 255.9"},
             Case{"temperature -256.0", "-255.9 to 255.9"},
             Case{"temperature 1e2", "decimal number"},
             Case{"temperature 21,7", "decimal number"},
             Case{"temperature .5", "decimal number"},
             Case{"temperature 5.", "decimal number"},
             Case{"temperature --5", "decimal number"},
             Case{"temperature nan", "decimal number"},
             Case{"frame 1,2,3", "4 or 5"},
             Case{"frame 1,2,3,256", "0 to 255"},
             Case{"frame 1 2 3 4", "4 or 5"},
             Case{"frame 1, ,3,4", "byte 1 is \"\""},
             Case{"fault broken", "stuck-low"},
             Case{"fault stuck_low", "stuck-low"},
             Case{"humidity 5\x01" "5", "\"5\\x015\""}, // control bytes shown, not sent
         }) {
        SCOPED_TRACE(c.command);
        Dht11Model model;
        model.set_config(after({"fault late", "frame 9,8,7,6,5"}));
        std::string error;
        EXPECT_FALSE(apply_sensor_command(c.command, model, error));
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 0) << error;
        EXPECT_EQ(model.config().frame, (Frame{9, 8, 7, 6, 5}));
        EXPECT_EQ(model.config().fault, Dht11Fault::late);
    }
}

TEST(SensorCommand, DescribesTheStateInTheLanguagesUnits)
{
    EXPECT_EQ(describe_sensor(after({"temperature -5.3", "fault glitch"})),
              "sensor: humidity 45.0 %RH, temperature -5.3 \u00B0C, frame 45,0,5,131,181, fault glitch");
    // A frame the firmware would not read as values (tenths above 9, a bad
    // checksum) is shown as bytes only.
    EXPECT_EQ(describe_sensor(after({"frame 40,25,20,0"})), "sensor: frame 40,25,20,0,85, fault none");
    EXPECT_EQ(describe_sensor(after({"frame 45,0,23,4,99"})), "sensor: frame 45,0,23,4,99, fault none");
}

// Live control answers every line with the state line or one refusal, and
// `sensor` alone only shows.
TEST(SensorCommand, ControlAnswersWithTheNewStateOrTheRefusal)
{
    struct Case {
        std::string line;
        bool accepted;
        std::string answer;
    };
    const std::string unchanged = "sensor: humidity 45.0 %RH, temperature 23.4 \u00B0C, frame 45,0,23,4,72, fault none";
    for (const Case &c : {
             Case{"humidity 55.0", true,
                  "sensor: humidity 55.0 %RH, temperature 23.4 \u00B0C, frame 55,0,23,4,82, fault none"},
             Case{"frame 45, 0, 23, 4, 99", true, "sensor: frame 45,0,23,4,99, fault none"},
             Case{"fault late", true, unchanged.substr(0, unchanged.size() - 4) + "late"},
             Case{"fault ok", true, unchanged},
             Case{"sensor", true, unchanged},
             Case{"", true, unchanged},
             Case{"  sensor \t", true, unchanged},
             Case{"sensor temperature 21.7", true,
                  "sensor: humidity 45.0 %RH, temperature 21.7 \u00B0C, frame 45,0,21,7,73, fault none"},
             Case{"sensors", false, "unknown sensor command \"sensors\"; use humidity, temperature, frame, fault or timing"},
             Case{"humidity 300", false,
                  "humidity \"300\" is out of range; a DHT11 frame carries 0.0 to 255.9 %RH"},
         }) {
        SCOPED_TRACE(c.line);
        Dht11Model model;
        const ControlReply reply = control_sensor(c.line, model);
        EXPECT_EQ(reply.accepted, c.accepted);
        EXPECT_EQ(reply.line, c.answer);
        if (!c.accepted)
            EXPECT_EQ(describe_sensor(model.config()), unchanged);
        else
            EXPECT_EQ(describe_sensor(model.config()), c.answer);
    }
}

// Whatever bytes a refused command holds, its message is one line of text
// that quotes at most 80 characters of it, escaped.
TEST(SensorCommand, RefusalsQuoteAtMostEightyCharactersEscaped)
{
    const std::string long_value(1000, '7');
    const std::string eighty_sevens(80, '7');
    struct Case {
        std::string command;
        std::string quoted; // as the message shows the input
    };
    for (const Case &c : {
             Case{"humidity " + long_value, "\"" + eighty_sevens + "...\""},
             Case{"frame " + long_value, "\"" + eighty_sevens + "...\""},
             Case{"fault " + long_value, "\"" + eighty_sevens + "...\""},
             Case{long_value + " 1", "\"" + eighty_sevens + "...\""},
             Case{"temperature 1" + std::string(1, '\0') + "2", "\"1\\x002\""},
             Case{"humidity \x1B[2J\x07", "\"\\x1B[2J\\x07\""},
             Case{"fault \xFF\xC3(\xE2\x82", "\"\\xFF\\xC3(\\xE2\\x82\""}, // not UTF-8
             Case{"fault \xC2\x9B" "31m", "\"\\xC2\\x9B" "31m\""},                 // a C1 control
             Case{"fault gr\xC3\xBCn", "\"gr\xC3\xBCn\""},                     // UTF-8 stays
             // Cut after 80 characters, not 80 bytes, and never inside one.
             Case{"fault " + std::string(79, 'x') + "\xC3\xBC\xC3\xBC", "\"" + std::string(79, 'x') + "\xC3\xBC...\""},
             Case{"fault " + std::string(79, 'x') + "\x01\x02", "\"" + std::string(79, 'x') + "\\x01...\""},
             Case{"fault " + std::string(80, 'x'), "\"" + std::string(80, 'x') + "\""},
         }) {
        SCOPED_TRACE(testing::PrintToString(c.command));
        std::string error;
        EXPECT_FALSE(parse_sensor_command(c.command, error).has_value());
        EXPECT_NE(error.find(c.quoted), std::string::npos) << error;
        EXPECT_LT(error.size(), 200u) << error;
        for (const char byte : error)
            EXPECT_GE(static_cast<unsigned char>(byte), 0x20) << testing::PrintToString(error);
    }
}
