// The capture readers against sigrok's own files: the emulator's VCD, the
// sigrok session sigrok-cli makes of it and the VCD sigrok-cli exports back
// (as PulseView's export writes it) hold the same edges; and every kind of
// unusable input gets one line and exit status 2.
#include "capture_file.h"
#include "judge_support.h"
#include "sr_reader.h"
#include "vcd_reader.h"

using namespace judge_test;
using veskar::judge::Capture;
using veskar::judge::CaptureError;

namespace {

// Channel names asked of the readers in the tests below that use the emulator's trace or a
// hand-written VCD, whose data line is "dht" and whose serial line is "uart_tx".
const std::vector<std::string> both{"dht", "uart_tx"};

TEST(JudgeReaders, EmulatorVcdSigrokSessionAndSigrokVcdHoldTheSameEdges)
{
    const auto vcd = scratch("readers.vcd");
    emulate({"--cycles", "1", "--sensor-settle", "0"}, vcd);
    const auto session = to_session(vcd);
    const auto exported = scratch("exported.vcd");
    // sigrok-cli reads its own session back and writes a VCD, so the third capture has passed
    // through both of sigrok's converters; an empty stderr is the only check on that run.
    const auto run = test_support::run_program("/usr/bin/sigrok-cli",
                                               {"-i", session.string(), "-O", "vcd", "-o", exported.string()});
    ASSERT_EQ(run.err, "");

    const Capture from_vcd = veskar::judge::read_capture_file(vcd.string(), both);
    const Capture from_session = veskar::judge::read_capture_file(session.string(), both);
    const Capture from_export = veskar::judge::read_capture_file(exported.string(), both);
    // Only the session's format name is checked; the two VCDs are compared by their content alone.
    EXPECT_EQ(from_session.format, "sigrok session");
    EXPECT_EQ(from_vcd.sample_period, veskar::microseconds(1));
    EXPECT_EQ(from_session.sample_period, veskar::microseconds(1));
    EXPECT_EQ(from_export.sample_period, veskar::microseconds(1));
    for (const std::string &name : both) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(from_vcd.find(name) && from_session.find(name) && from_export.find(name));
        // More than 80 toggles keeps the equality checks below from passing on a channel that
        // barely changed.
        EXPECT_GT(from_vcd.find(name)->toggles.size(), 80u);
        EXPECT_EQ(from_vcd.find(name)->toggles, from_session.find(name)->toggles);
        EXPECT_EQ(from_vcd.find(name)->toggles, from_export.find(name)->toggles);
        // The initial level is compared only between the emulator's VCD and the session, not with
        // the export.
        EXPECT_EQ(from_vcd.find(name)->initial, from_session.find(name)->initial);
    }
}

TEST(JudgeReaders, VcdValuesAndRulesAsTheFormatHasThem)
{
    // Two changes on one line, x as 0, a one-bit vector, a bus skipped.
    const std::string text = "$timescale 100 ns $end\n$scope module m $end\n$var wire 1 ! dht $end\n"
                             "$var wire 8 # bus $end\n$var wire 1 \" uart_tx $end\n$upscope $end\n$enddefinitions $end\n"
                             "#0 1! b1 \" b00000000 #\n#10 x!\n#20 1! 0\"\n#30 b1 \"\n";
    // With a 100 ns timescale, #10 is 1 µs, that is 1,000,000 ps. On dht, x at #10 reads as 0,
    // giving a toggle at 1,000,000, and 1 at #20 gives 2,000,000. The vector b1 sets uart_tx to 1
    // at #0, 0 at #20 toggles it, and b1 at #30 toggles it again.
    const Capture capture = veskar::judge::read_vcd(text, both);
    ASSERT_NE(capture.find("dht"), nullptr);
    EXPECT_EQ(capture.find("dht")->toggles, (std::vector<veskar::Picoseconds>{1'000'000, 2'000'000}));
    EXPECT_EQ(capture.find("uart_tx")->toggles, (std::vector<veskar::Picoseconds>{2'000'000, 3'000'000}));
    // 1,000,000 ps is the 10-tick gap between time stamps, not the 100,000 ps of the timescale
    // itself.
    EXPECT_EQ(capture.sample_period, 1'000'000u);
    // The names list keeps every declared variable in declaration order, the skipped bus included.
    EXPECT_EQ(capture.names, (std::vector<std::string>{"dht", "bus", "uart_tx"}));

    struct Broken {
        std::string text;
        std::string message;
    };
    // Each text must throw CaptureError whose message holds the fragment. The 3 us timescale fails
    // because VCD allows only 1, 10 or 100 of a unit.
    for (const Broken &b : std::vector<Broken>{
             {"$timescale 1 us $end $var wire 1 ! dht $end $enddefinitions $end #5 0! #3 1!", "time going backwards"},
             {"$var wire 1 ! dht $end $enddefinitions $end #0 0!", "no $timescale"},
             {"$timescale 3 us $end", "a timescale that is not"},
             {"$timescale 1 us $end $var wire 1 ! dht $end $enddefinitions $end #0 0?", "undeclared code"},
             {"$timescale 1 us $end $var wire 1 ! dht", "a section without its $end"},
             {"$comment never closed", "a section without its $end"},
         }) {
        try {
            veskar::judge::read_vcd(b.text, both);
            // Reached only when read_vcd returned instead of throwing.
            ADD_FAILURE() << "read: " << b.text;
        } catch (const CaptureError &e) {
            EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
        }
    }
}

// A session at an analyzer's highest rate (24 MHz, channels D0 and D1; 25
// samples: D1 low from sample 10 to 15, D0 low from 22) and sigrok's VCD
// export of it, whose time stamps are rounded to 100 ps: both give the
// sample period of 24 MHz and the same edges.
TEST(JudgeReaders, RateOfA24MHzSessionAndOfItsVcdExport)
{
    // A fixed file from the source tree, not a capture the emulator makes.
    const std::string session = std::string(VESKAR_SOURCE_DIR) + "/tests/judge/fixtures/rate_24mhz.sr";
    const auto exported = scratch("rate_24mhz.vcd");
    const auto run =
        test_support::run_program("/usr/bin/sigrok-cli", {"-i", session, "-O", "vcd", "-o", exported.string()});
    ASSERT_EQ(run.err, "");
    const std::vector<std::string> channels{"D0", "D1"};
    const Capture from_session = veskar::judge::read_capture_file(session, channels);
    const Capture from_export = veskar::judge::read_capture_file(exported.string(), channels);
    // 1 / 24 MHz is 41,666.7 ps, which rounds to 41,667 ps.
    constexpr veskar::Picoseconds sample = 41'667; // 1 / 24 MHz
    EXPECT_EQ(from_session.sample_period, sample);
    EXPECT_EQ(from_export.sample_period, sample);
    // Edges sit at whole samples: D1 at 10 × 41,667 = 416,670 ps and 15 × 41,667 = 625,005 ps, D0
    // at 22 × 41,667 = 916,674 ps.
    EXPECT_EQ(from_session.find("D1")->toggles, (std::vector<veskar::Picoseconds>{10 * sample, 15 * sample}));
    EXPECT_EQ(from_session.find("D0")->toggles, (std::vector<veskar::Picoseconds>{22 * sample}));
    for (const std::string &name : channels) {
        const auto &a = from_session.find(name)->toggles, &b = from_export.find(name)->toggles;
        ASSERT_EQ(a.size(), b.size()) << name;
        for (std::size_t i = 0; i < a.size(); ++i)
            EXPECT_NEAR(static_cast<double>(a[i]), static_cast<double>(b[i]), 100.0) << name;
    }
}

// Unusable input: one line on stderr naming what is wrong, exit status 2.
TEST(JudgeInput, UnusableInputGetsOneLineAndExitStatus2)
{
    const auto vcd = scratch("usable.vcd");
    emulate({"--cycles", "1", "--sensor-settle", "0"}, vcd);
    const auto session = to_session(vcd);
    const auto early = scratch("early.vcd");
    emulate({"--until", "0.01"}, early); // before the first start pulse
    const auto cut = scratch("cut.vcd");
    emulate({"--until", "0.039", "--sensor-settle", "0"}, cut); // inside the first answer
    const auto text = scratch("notes.txt");
    write_file(text, "Humidity: 45.0%\n");
    const auto cut_zip = scratch("cut.sr");
    // The first 200 bytes of a real session keep its start but cut off the rest of the archive.
    write_file(cut_zip, read_file(session).substr(0, 200));

    struct Input {
        std::vector<std::string> args;
        std::string message;
    };
    // Messages are prefixes: stderr must start with "veskar-judge: " and the message, so detail
    // after it, such as the archive error after "(", may vary.
    for (const Input &input : std::vector<Input>{
             {{session.string(), "--dht", "D4"},
              "no channel \"D4\" in " + session.string() + " (it has: uart_tx, dht); name the DHT11's channel with --dht"},
             {{session.string(), "--tx", "D0"}, "no channel \"D0\" in " + session.string() + " (it has: uart_tx, dht)"},
             {{text.string()}, "not a capture: " + text.string() + " is neither a sigrok session (.sr) nor a VCD file"},
             {{cut_zip.string()}, "not a capture: not a sigrok session ("},
             {{scratch("missing.sr").string()}, "cannot open " + scratch("missing.sr").string() + ": no such file"},
             {{early.string()}, "no DHT11 exchange in " + early.string() + ": channel \"dht\" has no start pulse"},
             {{cut.string()}, "no whole DHT11 exchange in " + cut.string() + ": the capture ends inside the only one"},
             {{"--marginal", "-1", session.string()}, "--marginal is \"-1\", not microseconds from 0 to 100"},
             {{"--no-tx", "--no-tx", session.string()}, "option --no-tx given twice"},
         }) {
        const auto run = judge(input.args);
        // The trace names the first argument, which for the option cases is the option rather than
        // the capture.
        SCOPED_TRACE(input.args[0]);
        EXPECT_EQ(run.exit_status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with("veskar-judge: " + input.message)) << run.err;
        // Exactly one newline means the whole complaint is one line.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

} // namespace

namespace {

TEST(JudgeInput, VersionHelpAndNoCapture)
{
    const auto version = judge({"--version"});
    EXPECT_EQ(version.exit_status, 0);
    // The printed version must be exactly the one the test binary was built with.
    EXPECT_EQ(version.out, std::string("veskar-judge ") + VESKAR_VERSION + "\n");
    const auto help = judge({"--help"});
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_TRUE(help.out.starts_with("usage: veskar-judge [options] CAPTURE\n")) << help.out;
    // Only the presence of each option and of the exit-status section is checked, not their
    // wording.
    for (const std::string option : {"--dht", "--tx", "--no-tx", "--marginal", "Exit status"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    // No arguments at all count as unusable input: status 2 and the usage line on stderr.
    const auto none = judge({});
    EXPECT_EQ(none.exit_status, 2);
    EXPECT_EQ(none.err, "veskar-judge: no CAPTURE given (usage: veskar-judge [options] CAPTURE)\n");
}

} // namespace
