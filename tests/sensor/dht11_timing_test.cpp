// The answer's timing settings: what each does to the model's phases (seen on
// the line the model drives), the refusals, and the state line naming them.
#include <gtest/gtest.h>

#include "dht11_timing.h"
#include "sensor_command.h"

using namespace veskar;
using namespace veskar::sensor;

namespace {

// When the model pulls the line low after a start pulse that rises at 20 ms.
std::vector<Picoseconds> answer_edges(const Dht11Config &config)
{
    Dht11Model model(config);
    model.host_drive_changed(milliseconds(1), HostDrive::low);
    model.host_drive_changed(milliseconds(20), HostDrive::released);
    std::vector<Picoseconds> edges;
    for (Picoseconds t = milliseconds(20); (t = model.next_change(t)) != never;)
        edges.push_back(t - milliseconds(20));
    return edges;
}

TEST(SensorTiming, SettingsReachTheLine)
{
    std::string error;
    const auto change = parse_timing("response-delay=12.5,response-low=70,response-high=90,bit-low=45,"
                                     "zero-high=38.25,one-high=43,end-low=60",
                                     error);
    ASSERT_TRUE(change) << error;
    Dht11Config config;
    config.frame = {0x80, 0, 0, 0, 0x80}; // bit 0 a 1, the rest 0s
    apply(*change, config);
    const auto edges = answer_edges(config);
    ASSERT_EQ(edges.size(), 2u + 2 * 40 + 2);
    EXPECT_EQ(edges[0], nanoseconds(12'500));                        // pulled low
    EXPECT_EQ(edges[1], edges[0] + microseconds(70));                // response high
    EXPECT_EQ(edges[2], edges[1] + microseconds(90));                // bit 0 low
    EXPECT_EQ(edges[3], edges[2] + microseconds(45));                // bit 0 high (a 1)
    EXPECT_EQ(edges[4], edges[3] + microseconds(43));                // bit 1 low
    EXPECT_EQ(edges[6], edges[5] + nanoseconds(38'250));             // bit 1 high (a 0)
    EXPECT_EQ(edges.back(), edges[edges.size() - 2] + microseconds(60)); // the final low
    EXPECT_EQ(describe_timing(config), "response-delay=12.5,response-low=70,response-high=90,bit-low=45,"
                                       "zero-high=38.25,one-high=43,end-low=60");

    const auto back = parse_timing("default,glitch-bit=20", error);
    ASSERT_TRUE(back) << error;
    apply(*back, config);
    EXPECT_EQ(describe_timing(config), "glitch-bit=20");
}

TEST(SensorTiming, RefusalsAreOneLineNamingTheValue)
{
    struct Case {
        std::string text;
        std::string error;
    };
    for (const Case &c : std::vector<Case>{
             {"", "--sensor-timing needs NAME=VALUE settings; use response-delay"},
             {"zero-high", "--sensor-timing: \"zero-high\" is not a setting; use response-delay"},
             {"slow=3", "--sensor-timing: \"slow=3\" is not a setting"},
             {"zero-high=", "--sensor-timing: zero-high is \"\", not microseconds from 0 to 1000000"},
             {"zero-high=1.2345", "--sensor-timing: zero-high is \"1.2345\", not microseconds"},
             {"zero-high=-3", "--sensor-timing: zero-high is \"-3\", not microseconds"},
             {"zero-high=1000001", "--sensor-timing: zero-high is \"1000001\", not microseconds"},
             {"zero-high=99999999999999999999", "--sensor-timing: zero-high is \"99999999999999999999\""},
             {"glitch-bit=41", "--sensor-timing: glitch-bit is \"41\", not a whole number from 0 to 40"},
             {"glitch-bit=1.5", "--sensor-timing: glitch-bit is \"1.5\", not a whole number"},
         }) {
        std::string error;
        EXPECT_FALSE(parse_timing(c.text, error)) << c.text;
        EXPECT_TRUE(error.starts_with(c.error)) << c.text << ": " << error;
    }
}

TEST(SensorTiming, TheTimingCommandChangesTheModelAndItsStateLine)
{
    Dht11Model model;
    const auto reply = control_sensor("timing zero-high=38", model);
    EXPECT_TRUE(reply.accepted);
    EXPECT_EQ(reply.line, "sensor: humidity 45.0 %RH, temperature 23.4 °C, frame 45,0,23,4,72, fault none, "
                          "timing zero-high=38");
    EXPECT_EQ(model.config().timing.zero_high, microseconds(38));
    EXPECT_EQ(control_sensor("timing default", model).line,
              "sensor: humidity 45.0 %RH, temperature 23.4 °C, frame 45,0,23,4,72, fault none");
    const auto refused = control_sensor("timing zero-high=x", model);
    EXPECT_FALSE(refused.accepted);
    EXPECT_EQ(refused.line, "timing: zero-high is \"x\", not microseconds from 0 to 1000000 with at most three decimals");
}

} // namespace
