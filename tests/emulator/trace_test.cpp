// A third party reads the emulator's VCD: sigrok's DHT11 and UART decoders
// must find, in every cycle, the frame the sensor sent (with the checksum
// verdict the firmware reached) and exactly the console's bytes.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "emulator/run/vcd_trace.h"
#include "emulator_test_support.h"

namespace {

using namespace emu_test;
using veskar::sensor::Frame;

struct Decoded {
    std::string out;
    std::string err;
};

Decoded sigrok(const std::string &arguments)
{
    const std::string err_file = std::filesystem::temp_directory_path() / ("sigrok_err_" + std::to_string(getpid()));
    Decoded d;
    FILE *pipe = popen(("sigrok-cli " + arguments + " 2>" + err_file).c_str(), "r");
    if (!pipe)
        return d;
    char buffer[4096];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        d.out.append(buffer, n);
    pclose(pipe);
    std::ifstream err(err_file);
    std::stringstream text;
    text << err.rdbuf();
    d.err = text.str();
    std::filesystem::remove(err_file);
    return d;
}

TEST(Trace, SigrokDecodesEveryCycleAsTheConsoleShowsIt)
{
    // The only third-party reading of the trace: without it the test fails.
    ASSERT_EQ(std::system("command -v sigrok-cli >/dev/null 2>&1"), 0)
        << "sigrok-cli is not installed (scripts/setup.sh installs it)";

    const std::vector<Frame> frames = {
        {45, 0, 23, 4, 72}, {40, 25, 20, 0, 85}, {200, 0, 100, 0, 45}, {0, 0, 0, 129, 129}};
    const std::filesystem::path vcd = std::filesystem::temp_directory_path() / ("emu_trace_" + std::to_string(getpid()) + ".vcd");
    std::string console;
    {
        veskar::sensor::Dht11Config config;
        config.frame = frames[0];
        veskar::sensor::Dht11Model model(config);
        veskar::emu::Machine machine(veskar::emu::load_image(real_elf().string()), {}, &model);
        std::ofstream out(vcd);
        veskar::emu::VcdTrace trace(machine, out);
        machine.on_cycle([&](const veskar::emu::CycleBoundary &b) {
            if (b.index < frames.size()) {
                config.frame = frames[b.index];
                model.set_config(config);
            }
        });
        ASSERT_EQ(machine.run(frames.size()).reason, veskar::emu::StopReason::cycles_reached);
        machine.finish_trace();
        console = machine.console();
    }

    const Decoded dht = sigrok("-i " + vcd.string() +
                               " -I vcd -P am230x:device=dht11:sda=dht -A am230x=start:byte:checksum "
                               "--protocol-decoder-samplenum");
    EXPECT_EQ(dht.err, "");
    // One exchange per cycle: its five bytes and the checksum verdict.
    std::vector<std::vector<int>> bytes;
    std::vector<std::string> verdicts;
    const std::regex byte_line(R"(am230x-1: Byte: 0x([0-9a-f]{2}))");
    const std::regex checksum_line(R"(am230x-1: Checksum: (.*))");
    std::istringstream lines(dht.out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (line.find("am230x-1: Start") != std::string::npos)
            bytes.emplace_back();
        else if (std::regex_search(line, m, byte_line) && !bytes.empty())
            bytes.back().push_back(std::stoi(m[1], nullptr, 16));
        else if (std::regex_search(line, m, checksum_line))
            verdicts.push_back(m[1]);
    }
    ASSERT_EQ(bytes.size(), frames.size()) << dht.out;
    ASSERT_EQ(verdicts.size(), frames.size()) << dht.out;

    // The console's reading lines, one per cycle.
    std::vector<std::string> readings;
    std::istringstream console_lines(console);
    for (std::string line; std::getline(console_lines, line);)
        if (line.rfind("Humidity", 0) == 0 || line.rfind("DHT11", 0) == 0)
            readings.push_back(line);
    ASSERT_EQ(readings.size(), frames.size());

    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i + 1));
        EXPECT_EQ(bytes[i], std::vector<int>(frames[i].begin(), frames[i].end()));
        const bool checksum_ok = verdicts[i] == "OK";
        EXPECT_TRUE(checksum_ok || verdicts[i] == "not OK") << verdicts[i];
        EXPECT_EQ(checksum_ok, readings[i].rfind("Humidity", 0) == 0) << readings[i];
        if (checksum_ok) {
            char expected[96];
            std::snprintf(expected, sizeof expected, "Humidity: %.1f%%, Temperature: %.1f\xC2\xB0" "C\r",
                          frames[i][0] + frames[i][1] * 0.1, frames[i][2] + frames[i][3] * 0.1);
            EXPECT_EQ(readings[i], expected);
        }
    }

    const Decoded uart = sigrok("-i " + vcd.string() + " -I vcd -P uart:baudrate=115200:tx=uart_tx -B uart=tx");
    EXPECT_EQ(uart.err, "");
    EXPECT_EQ(uart.out, console);
    std::filesystem::remove(vcd);
}

} // namespace
