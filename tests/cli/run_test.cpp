// veskar-sim and rp2350-emu as processes at a terminal: a paced run keeps to
// the wall clock, SIGINT and SIGTERM end a run promptly with everything it
// printed delivered, and rp2350-emu's pseudo-terminal is raw and carries the
// console's bytes unchanged.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "child_process.h"

namespace {

using namespace test_support;
using namespace std::chrono_literals;

const std::string elf = std::string(VESKAR_IMAGE_DIR) + "/veskar.elf";

// A busy host may make a paced run fall behind the wall clock; the run says
// so in lines of their own, which are not what these tests look at.
std::string without_pace_lines(const std::string &err)
{
    std::string kept;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);)
        if (line.find(" behind real time ") == std::string::npos)
            kept += line + "\n";
    return kept;
}

const std::string cycle = "arithmetic_operator: 50\r\n"
                          "increment_operator: 5\r\n"
                          "relational_operator: 0\r\n"
                          "logical_operator: 0\r\n"
                          "bitwise_operator: 10\r\n"
                          "assignment_operator: 10\r\n"
                          "Humidity: 45.0%, Temperature: 23.4\xC2\xB0" "C\r\n";

struct Program {
    std::string name;
    std::string path;
    std::vector<std::string> args; // a sensor ready at once, so every cycle reads
};

const Program sim{"veskar-sim", VESKAR_SIM_PATH, {"--sensor-settle", "0"}};
const Program emu{"rp2350-emu", RP2350_EMU_PATH, {"--sensor-settle", "0", elf}};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string> &more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::string status_text(int status)
{
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

// Two cycles end where the second pause begins: two exchanges and printings
// around one 2 s pause, about 2.04 s on the board. The upper bound only says
// that pacing does not run away on a loaded machine; speed is for bench/.
TEST(PacedRun, TwoCyclesTakeAboutTwoSecondsOfWallClock)
{
    for (const Program &p : {sim, emu}) {
        SCOPED_TRACE(p.name);
        const auto start = std::chrono::steady_clock::now();
        ChildProcess run(p.path, with(p.args, {"--cycles", "2"}));
        const auto status = run.wait(20s);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_TRUE(status) << "still running after 20 s";
        EXPECT_EQ(status_text(*status), "exit status 0") << run.err();
        EXPECT_EQ(run.out(), cycle + cycle);
        EXPECT_GE(seconds, 2.0);
        EXPECT_LE(seconds, 5.0);
    }
}

// Stopped in the pause after the first cycle. Both programs stop the run,
// rp2350-emu writes its trace and figures, and both exit 0: nothing was
// asked of the run that it did not do.
TEST(Signals, SigintAndSigtermEndARunPromptlyWithItsOutputDelivered)
{
    struct Case {
        const Program &program;
        int signal;
    };
    for (const Case c : {Case{sim, SIGINT}, Case{sim, SIGTERM}, Case{emu, SIGINT}, Case{emu, SIGTERM}}) {
        SCOPED_TRACE(c.program.name + " " + strsignal(c.signal));
        const bool is_emu = &c.program == &emu;
        const std::string vcd = std::filesystem::temp_directory_path() / ("cli_signal_" + std::to_string(getpid()) + ".vcd");
        ChildProcess run(c.program.path, is_emu ? with(c.program.args, {"--stats", "--vcd", vcd}) : c.program.args);
        ASSERT_TRUE(run.read_stdout_until(cycle, 10s)) << run.out() << run.err();
        run.send(c.signal);
        const auto status = run.wait(2s);
        ASSERT_TRUE(status) << "still running 2 s after the signal";
        EXPECT_EQ(run.out(), cycle);
        EXPECT_EQ(status_text(*status), "exit status 0") << run.err();
        if (!is_emu) {
            EXPECT_EQ(without_pace_lines(run.err()), "");
            continue;
        }
        EXPECT_NE(run.err().find("rp2350-emu: stats"), std::string::npos) << run.err();
        EXPECT_NE(run.err().find("stack high-water"), std::string::npos) << "the figures written to the end";
        std::ifstream in(vcd);
        const std::string trace{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::size_t last_line = trace.rfind('\n', trace.size() - 2);
        ASSERT_NE(last_line, std::string::npos) << trace;
        EXPECT_EQ(trace[last_line + 1], '#') << "the trace ends with its closing timestamp";
        std::filesystem::remove(vcd);
    }
}

// Ctrl-C while a scenario or an expected text is still pending is a run
// that ended before it was done: both boards say so in the same verdict
// line, with the same exit status, and a finished scenario still passes.
TEST(Signals, SigintDuringAScenarioGivesTheSameVerdictOnBothBoards)
{
    const std::string scenario = std::filesystem::temp_directory_path() / ("cli_sigint_" + std::to_string(getpid()) + ".yaml");
    std::ofstream(scenario) << "name: long wait\nsteps:\n  - wait-serial: Humidity\n  - delay: 60s\n";
    struct Case {
        std::vector<std::string> args;
        std::string verdict; // after "PROGRAM: ", up to the time the run ended
        std::string after;   // after that time
        int status;
    };
    const std::vector<Case> cases{
        {{"--scenario", scenario}, "FAILED: " + scenario + ":4:5: the run ended at ", " s before this step was done\n", 3},
        {{"--expect-text", "never printed"}, "FAILED: the run ended at ", " s without the console showing \"never printed\"\n", 3},
        // Nothing pending: only a fail text that never came.
        {{"--fail-text", "never printed"}, "passed: the run ended at ", " s\n", 0},
    };
    for (const Program &p : {sim, emu}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(p.name + " " + testing::PrintToString(c.args));
            // The program's arguments end with the image, if any.
            std::vector<std::string> args = c.args;
            args.insert(args.end(), p.args.begin(), p.args.end());
            ChildProcess run(p.path, args);
            ASSERT_TRUE(run.read_stdout_until(cycle, 10s)) << run.out() << run.err();
            run.send(SIGINT);
            const auto status = run.wait(2s);
            ASSERT_TRUE(status) << "still running 2 s after the signal";
            EXPECT_EQ(status_text(*status), "exit status " + std::to_string(c.status)) << run.err();
            const std::string err = without_pace_lines(run.err());
            const std::string prefix = p.name + ": " + c.verdict;
            ASSERT_EQ(err.rfind(prefix, 0), 0u) << err;
            ASSERT_TRUE(err.ends_with(c.after)) << err;
            // The time between: seconds, as "2.123456".
            const std::string time = err.substr(prefix.size(), err.size() - prefix.size() - c.after.size());
            EXPECT_EQ(time.find_first_not_of("0123456789."), std::string::npos) << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
    }
    std::filesystem::remove(scenario);
}

// What picocom would see: a raw terminal (no echo, no line editing, no
// translation of CR or LF either way) and exactly the console's bytes.
TEST(PtyConsole, ARawTerminalReceivesTheConsoleBytesExactly)
{
    ChildProcess run(emu.path, with(emu.args, {"--pty"}));
    const std::string announce = "rp2350-emu: console on ";
    ASSERT_TRUE(run.stderr_holds(announce, 5s)) << run.err();
    ASSERT_TRUE(run.stderr_holds("\n", 5s));
    const std::string err = run.err();
    const std::size_t from = err.find(announce) + announce.size();
    const std::string path = err.substr(from, err.find('\n', from) - from);
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << err;

    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY);
    ASSERT_GE(fd, 0) << path;
    termios mode{};
    ASSERT_EQ(tcgetattr(fd, &mode), 0);
    EXPECT_EQ(mode.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u) << "local modes " << mode.c_lflag;
    EXPECT_EQ(mode.c_oflag & OPOST, 0u) << "output post-processing";
    EXPECT_EQ(mode.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON), 0u) << "input modes " << mode.c_iflag;
    EXPECT_EQ(mode.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));

    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (received.size() < cycle.size() && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0)
            received.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    EXPECT_EQ(received, cycle);
    run.send(SIGTERM);
    ASSERT_TRUE(run.wait(2s));
    EXPECT_EQ(run.out(), cycle) << "stdout carries the same bytes";
}

} // namespace
