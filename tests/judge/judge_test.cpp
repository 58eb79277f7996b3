// The judge on captures of the real image: every sensor fault and the DHT11
// model at the edges of its timing, each capture turned into a sigrok
// session by sigrok-cli and judged; the judge's verdicts against the
// firmware's own decisions over many seeded timings; sigrok's am230x decoder
// agreeing on the bytes wherever the timing lies inside its windows.
#include <algorithm>
#include <random>
#include <regex>

#include "exchange.h"
#include "judge_support.h"

using namespace judge_test;

namespace {

struct Case {
    std::string name;
    std::vector<std::string> emulator_args; // besides --fast --cycles 2 --sensor-settle 0
    std::vector<std::string> judge_args;
    int exit_status;
    std::string verdict; // what the first exchange's verdict says (a part of it)
    bool inside_sigrok_windows = false;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class JudgeVerdicts : public testing::TestWithParam<Case> {};

// sigrok's am230x decoder: the bytes of every frame it decodes.
std::vector<std::string> sigrok_frames(const std::filesystem::path &capture)
{
    const auto run = test_support::run_program(
        "/usr/bin/sigrok-cli", {"-i", capture.string(), "-P", "am230x:device=dht11:sda=dht", "-A", "am230x=byte"});
    EXPECT_EQ(run.err, "");
    std::vector<std::string> frames;
    std::string frame;
    for (const std::string &line : lines_starting(run.out, "am230x-1: Byte: 0x")) {
        frame += (frame.empty() ? "" : " ") + std::to_string(std::stoi(line.substr(18), nullptr, 16));
        if (std::count(frame.begin(), frame.end(), ' ') == 4) {
            frames.push_back(frame);
            frame.clear();
        }
    }
    return frames;
}

TEST_P(JudgeVerdicts, SessionMadeBySigrokGetsItsVerdict)
{
    const Case &c = GetParam();
    const auto vcd = scratch(c.name + ".vcd");
    std::vector<std::string> args{"--cycles", "2", "--sensor-settle", "0"};
    args.insert(args.end(), c.emulator_args.begin(), c.emulator_args.end());
    const std::string console = emulate(args, vcd);
    const auto session = to_session(vcd);

    std::vector<std::string> judge_args = c.judge_args;
    judge_args.push_back(session.string());
    const auto run = judge(judge_args);
    EXPECT_EQ(run.exit_status, c.exit_status) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    const auto verdicts = lines_starting(run.out, "exchange 1 at ");
    if (c.verdict.starts_with("line held low")) {
        EXPECT_TRUE(verdicts.empty()) << run.out;
        EXPECT_NE(run.out.find(c.verdict), std::string::npos) << run.out;
    } else {
        ASSERT_EQ(verdicts.size(), 1u) << run.out;
        if (c.verdict == "read")
            EXPECT_TRUE(verdicts[0].ends_with(": read")) << verdicts[0];
        else
            EXPECT_NE(verdicts[0].find(c.verdict), std::string::npos) << run.out;
        // The console on the same capture says what the judge says the
        // firmware prints, exchange by exchange.
        EXPECT_EQ(lines_starting(run.out, "exchange ").size(), 2u) << run.out;
        EXPECT_EQ(lines_starting(run.out, "  console at ").size(), 2u) << run.out;
        for (const auto &line : lines_starting(run.out, "  console at "))
            EXPECT_TRUE(line.ends_with("(matches)")) << line;
    }

    if (c.inside_sigrok_windows) {
        std::vector<std::string> judged;
        for (const auto &line : lines_starting(run.out, "  bytes "))
            judged.push_back(line.substr(8, line.find(',') - 8));
        EXPECT_EQ(sigrok_frames(session), judged);
    }
}

const std::string session_threshold = "40 µs threshold";

INSTANTIATE_TEST_SUITE_P(
    FaultsAndTimingEdges, JudgeVerdicts,
    testing::Values(
        Case{"healthy", {}, {}, 0, "read", true},
        Case{"inside_sigrok_windows",
             {"--sensor-timing", "response-delay=20,response-low=60,response-high=60,bit-low=46,zero-high=34,one-high=66"},
             {}, 0, "read", true},
        Case{"other_frame", {"--frame", "200,9,100,3"}, {}, 0, "read", true},
        Case{"absent", {"--sensor", "absent"}, {}, 1, "not read: no response: the line stayed high"},
        Case{"late", {"--sensor", "late"}, {}, 1,
             "not read: no response: the sensor answered 5000.0 µs after the rise"},
        Case{"truncated", {"--sensor", "truncated"}, {}, 1, "not read: bit timeout at bit 38: its high lasted longer than 600 µs"},
        Case{"glitch", {"--sensor", "glitch"}, {}, 1, "not read: glitch of 2000 ns at "},
        Case{"glitch_in_bit_20", {"--sensor", "glitch", "--sensor-timing", "glitch-bit=20,glitch-width=3"}, {}, 1,
             "not read: glitch of 3000 ns at "},
        Case{"stuck_low", {"--sensor", "stuck-low"}, {}, 1, "line held low: the line is held low"},
        Case{"zero_high_38", {"--sensor-timing", "zero-high=38"}, {}, 1,
             "read but marginal: bit 0 high 38.0 µs, 2.0 µs under the " + session_threshold},
        Case{"one_high_43", {"--sensor-timing", "one-high=43"}, {}, 1,
             "read but marginal: bit 2 high 43.0 µs, 3.0 µs over the " + session_threshold},
        Case{"one_high_50_with_margin", {"--sensor-timing", "zero-high=30,one-high=50"}, {}, 0, "read"},
        Case{"zero_high_42", {"--sensor-timing", "zero-high=42"}, {}, 1, "not read: checksum: "},
        // Every 1 read as a 0: frame 0,0,0,0,0, whose checksum holds.
        Case{"one_high_38_reads_zeros", {"--sensor-timing", "one-high=38"}, {}, 1,
             "read but marginal: bit 2 high 38.0 µs, 2.0 µs under the " + session_threshold},
        Case{"wrong_checksum", {"--frame", "45,0,23,4,73"}, {}, 1,
             "not read: checksum: 45+0+23+4 = 72 (mod 256), byte 4 is 73"},
        Case{"user_margin", {"--sensor-timing", "zero-high=33"}, {"--marginal", "8"}, 1,
             "read but marginal: bit 0 high 33.0 µs, 7.0 µs under the " + session_threshold},
        Case{"response_late_but_in_time", {"--sensor-timing", "response-delay=500"}, {}, 0, "read"},
        Case{"response_too_late", {"--sensor-timing", "response-delay=700"}, {}, 1,
             "not read: no response: the sensor answered 700.0 µs after the rise"},
        Case{"response_too_short", {"--sensor-timing", "response-delay=5,response-low=20"}, {}, 1,
             "not read: response too short: its low (20.0 µs from 5.0 µs after the rise) ended"},
        Case{"bit_low_near_the_wait", {"--sensor-timing", "bit-low=590"}, {}, 1,
             "read but marginal: bit 0 low 590.0 µs, 10.0 µs short of the driver's 600 µs wait (too close to tell"},
        Case{"bit_low_marginal_by_user", {"--sensor-timing", "zero-high=20,bit-low=585"}, {"--marginal", "18"}, 1,
             "read but marginal: bit 0 low 585.0 µs, 15.0 µs short of the driver's 600 µs wait"},
        Case{"bit_low_past_the_wait", {"--sensor-timing", "bit-low=650"}, {}, 1,
             "not read: bit timeout at bit 0: its low lasted longer than 600 µs"}),
    [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

// A capture sampled too coarsely for microsecond features is refused with
// the rate it needs, not judged.
TEST(JudgeInput, SessionSampledTooSlowlyIsRefused)
{
    const auto vcd = scratch("fine.vcd");
    emulate({"--cycles", "1", "--sensor-settle", "0"}, vcd);
    // The same trace at a 10 us timescale: a 100 kHz capture.
    std::istringstream in(read_file(vcd));
    std::string coarse;
    long long last = -1;
    for (std::string line; std::getline(in, line);) {
        if (line == "$timescale 1 us $end") {
            line = "$timescale 10 us $end";
        } else if (line.starts_with("#")) {
            const long long t = std::stoll(line.substr(1)) / 10;
            if (t <= last)
                continue;
            last = t;
            line = "#" + std::to_string(t);
        }
        coarse += line + "\n";
    }
    const auto slow = scratch("slow.vcd");
    write_file(slow, coarse);
    for (const auto &capture : {slow, to_session(slow)}) {
        const auto run = judge({capture.string()});
        EXPECT_EQ(run.exit_status, 2) << capture;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "veskar-judge: sampled too slowly to judge: 100 kHz; the DHT11's bits need at least "
                           "1 MHz (sigrok-cli --config samplerate=1m)\n");
    }
}

// Wherever the timing lies inside the windows of sigrok's am230x decoder
// (response low and high 50-90 us, bit low 45-90 us, a 0's high 20-35 us, a
// 1's 65-80 us), it decodes every frame with the bytes the judge gives.
TEST(JudgeSigrok, Am230xAgreesOnEveryFrameInsideItsWindows)
{
    std::mt19937 random(7);
    const auto us = [&](int lo, int hi) { return std::to_string(std::uniform_int_distribution<int>(lo, hi)(random)); };
    std::string scenario = "name: inside sigrok's windows\nboard: {sensor-settle: 0ms}\nsteps:\n";
    for (int i = 0; i < 12; ++i) {
        scenario += "  - wait-serial: \"arithmetic_operator: 50\"\n  - set-sensor: {frame: [" + us(0, 99) + ", " +
                    us(0, 9) + ", " + us(0, 60) + ", " + us(0, 9) + "], timing: \"default,response-delay=" +
                    us(20, 39) + ",response-low=" + us(51, 89) + ",response-high=" + us(51, 89) + ",bit-low=" +
                    us(46, 89) + ",zero-high=" + us(21, 34) + ",one-high=" + us(66, 79) + "\"}\n";
    }
    scenario += "  - wait-serial: \"arithmetic_operator: 50\"\n";
    const auto file = scratch("windows.yaml");
    write_file(file, scenario);
    const auto vcd = scratch("windows.vcd");
    emulate({"--scenario", file.string()}, vcd);
    const auto session = to_session(vcd);

    const auto run = judge({session.string()});
    EXPECT_EQ(run.exit_status, 0) << run.out;
    std::vector<std::string> judged;
    for (const auto &line : lines_starting(run.out, "  bytes "))
        judged.push_back(line.substr(8, line.find(',') - 8));
    EXPECT_EQ(judged.size(), 12u);
    EXPECT_EQ(sigrok_frames(session), judged);
}

// The oracle: the firmware's own decision on the same line, in the emulator.
// Each cycle the sensor answers with other phase lengths, drawn around the
// driver's limits; the judge, given only the capture, must never say "read"
// where the firmware printed anything but that reading, nor "not read" where
// it read (unless it says the timing was too close to tell).
TEST(JudgeOracle, NeverSaysReadWhereTheFirmwareDidNot)
{
    constexpr int cycles = 40;
    std::size_t read = 0, not_read = 0, marginal = 0;
    for (const unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        const auto us = [&](double lo, double hi) {
            char text[32];
            std::snprintf(text, sizeof text, "%.3f", std::uniform_real_distribution<double>(lo, hi)(random));
            return std::string(text);
        };
        std::string scenario = "name: judge oracle\nboard: {sensor-settle: 0ms}\nsteps:\n";
        for (int i = 0; i < cycles; ++i) {
            std::string timing = "default,zero-high=" + us(20, 43) + ",one-high=" + us(37, 75);
            switch (random() % 6) {
            case 0: timing += ",response-delay=" + us(400, 700); break;
            case 1: timing += ",response-delay=" + us(2, 30) + ",response-low=" + us(5, 60); break;
            case 2: timing += ",bit-low=" + us(540, 660); break;
            case 3: timing += ",response-high=" + us(540, 660); break;
            case 4: timing += ",bit-low=" + us(20, 100) + ",end-low=" + us(1, 100); break;
            default: break;
            }
            scenario += "  - wait-serial: \"arithmetic_operator: 50\"\n  - set-sensor: {timing: \"" + timing + "\"}\n";
        }
        scenario += "  - wait-serial: \"arithmetic_operator: 50\"\n";
        const auto file = scratch("oracle" + std::to_string(seed) + ".yaml");
        write_file(file, scenario);
        const auto vcd = scratch("oracle" + std::to_string(seed) + ".vcd");
        const std::string console = emulate({"--scenario", file.string()}, vcd);
        std::vector<std::string> printed;
        std::istringstream in(console);
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("Humidity") || line.starts_with("DHT11"))
                printed.push_back(line.substr(0, line.size() - 1)); // without the CR
        }

        const auto run = judge({"--no-tx", vcd.string()});
        const auto verdicts = lines_starting(run.out, "exchange ");
        const auto prints = lines_starting(run.out, "  the firmware prints: ");
        ASSERT_EQ(verdicts.size(), printed.size()) << run.out;
        ASSERT_EQ(prints.size(), printed.size()) << run.out;
        for (std::size_t i = 0; i < printed.size(); ++i) {
            const std::string verdict = verdicts[i].substr(verdicts[i].find(": ") + 2);
            const std::string judged = prints[i].substr(std::string("  the firmware prints: ").size());
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + verdicts[i]);
            if (verdict == "read") {
                ++read;
                EXPECT_EQ(printed[i], judged);
            } else if (verdict.starts_with("not read")) {
                ++not_read;
                if (verdict.find("too close to tell") == std::string::npos) {
                    EXPECT_EQ(printed[i], "DHT11 read failed");
                }
            } else {
                ++marginal;
            }
        }
    }
    // The draws reach every side of the limits.
    EXPECT_GT(read, 10u);
    EXPECT_GT(not_read, 10u);
    EXPECT_GT(marginal, 10u);
    std::printf("oracle: %zu read, %zu not read, %zu marginal\n", read, not_read, marginal);
}

} // namespace

namespace {

// The changes of one signal (by its VCD code) in the emulator's trace.
std::vector<std::pair<long long, std::string>> changes_of(const std::string &vcd, char code)
{
    std::vector<std::pair<long long, std::string>> changes;
    std::istringstream in(vcd);
    long long t = 0;
    bool body = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("$enddefinitions"))
            body = true;
        else if (body && line.starts_with("#"))
            t = std::stoll(line.substr(1));
        else if (body && line.size() == 2 && line[1] == code && line[0] != '$')
            changes.emplace_back(t, line);
    }
    return changes;
}

// A capture whose console did not print what its data line carried (the
// sensor's frame on one, another frame's reading on the other) fails,
// naming the console line.
TEST(JudgeConsole, ConsoleThatDisagreesWithTheExchangeFails)
{
    const auto sensor_vcd = scratch("sensor_side.vcd"), console_vcd = scratch("console_side.vcd");
    emulate({"--cycles", "2", "--sensor-settle", "0"}, sensor_vcd);
    emulate({"--cycles", "2", "--sensor-settle", "0", "--frame", "46,0,23,4"}, console_vcd);
    const std::string sensor = read_file(sensor_vcd), console = read_file(console_vcd);
    // The header, the data line of one run and the TX line of the other.
    auto merged = changes_of(sensor, '"');
    const auto tx = changes_of(console, '!');
    merged.insert(merged.end(), tx.begin(), tx.end());
    std::stable_sort(merged.begin(), merged.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::string text = sensor.substr(0, sensor.find("$enddefinitions"));
    text += "$enddefinitions $end\n#0\n$dumpvars\n1!\n1\"\n$end\n";
    long long last = 0;
    for (const auto &[t, change] : merged) {
        if (t != last)
            text += "#" + std::to_string(t) + "\n";
        last = t;
        text += change + "\n";
    }
    text += "#" + std::to_string(last + 100) + "\n";
    const auto spliced = scratch("spliced.vcd");
    write_file(spliced, text);

    const auto run = judge({spliced.string()});
    EXPECT_EQ(run.exit_status, 1) << run.out;
    const auto seen = lines_starting(run.out, "  console at ");
    ASSERT_EQ(seen.size(), 2u) << run.out;
    for (const auto &line : seen)
        EXPECT_TRUE(line.ends_with("Humidity: 46.0%, Temperature: 23.4°C (DIFFERS)")) << line;
    EXPECT_TRUE(lines_starting(run.out, "exchange 1 at ")[0].ends_with(": read")) << run.out;
    EXPECT_NE(run.out.find("verdict: FAIL: 2 console line(s) not what the exchange gives"), std::string::npos)
        << run.out;
}

} // namespace

namespace {

// The time one poll takes on the chip is written down once (dht11_limits.h)
// from what the emulator measures; here the emulator measures it again: the
// firmware still reads a bit whose low lasts 2 us less than the wait's bound
// and gives up on one 2 us longer.
TEST(DriverLimits, TheWaitBoundIsWhatTheEmulatorMeasures)
{
    const auto bound_us = veskar::judge::DriverLimits::of_firmware().wait_bound / veskar::microseconds(1);
    EXPECT_EQ(bound_us, 600u);
    for (const auto &[low_us, line] : {std::pair{bound_us - 2, std::string("Humidity: 45.0%, Temperature: 23.4°C")},
                                       std::pair{bound_us + 2, std::string("DHT11 read failed")}}) {
        const std::string console =
            emulate({"--cycles", "1", "--sensor-settle", "0", "--sensor-timing", "bit-low=" + std::to_string(low_us)},
                    scratch("bound.vcd"));
        EXPECT_TRUE(console.ends_with(line + "\r\n")) << "bit low " << low_us << " us: " << console;
    }
}

} // namespace
