// veskar-check: veskar's console on a real board's serial port, judged cycle
// by cycle the way the emulator's tests judge it.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/version.h"
#include "check_options.h"
#include "check_report.h"
#include "cycle_checker.h"
#include "serial_port.h"
#include "tool_common/run_options.h"

using namespace veskar;
using namespace veskar::check;

namespace {

constexpr std::string_view program = "veskar-check";
// The board prints at least every 2.04 s; this much silence is no pause.
constexpr std::chrono::seconds silence_limit{5};

// Ctrl-C and SIGTERM arrive as a readable descriptor, so the read loop ends
// where it stands and still prints the verdict.
class InterruptFd {
public:
    InterruptFd()
    {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        sigprocmask(SIG_BLOCK, &signals, nullptr);
        fd_ = signalfd(-1, &signals, SFD_CLOEXEC);
    }
    ~InterruptFd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    InterruptFd(const InterruptFd &) = delete;
    InterruptFd &operator=(const InterruptFd &) = delete;

    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

struct RunEnd {
    bool interrupted = false;
    std::optional<std::string> problem{}; // what ended the run early, if anything
};

// Reads until the cycles asked for are reported, Ctrl-C, or a problem; a
// cycle whose time runs out is reported then, bytes or no bytes.
RunEnd check_port(const SerialPort &port, const CheckOptions &options, CycleChecker &checker, CheckReport &report)
{
    const InterruptFd interrupts;
    std::array<pollfd, 2> watched{{{port.fd(), POLLIN, 0}, {interrupts.fd(), POLLIN, 0}}};
    Clock::time_point last_byte = Clock::now();
    bool noted_skip = false;
    const auto show = [&](const std::vector<CycleReport> &cycles) {
        for (const CycleReport &cycle : cycles) {
            if (!noted_skip && checker.lines_skipped() > 0)
                report.note("passed over " + std::to_string(checker.lines_skipped()) +
                            " line(s) of a cycle already under way");
            noted_skip = true;
            report.row(cycle);
            if (report.all_cycles_seen())
                return true;
        }
        return false;
    };
    for (;;) {
        Clock::time_point wake = last_byte + silence_limit;
        if (const auto deadline = checker.next_deadline())
            wake = std::min(wake, *deadline);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now());
        const int ready = poll(watched.data(), watched.size(), static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno != EINTR)
            return {.problem = std::string("cannot wait for ") + options.device + ": " + std::strerror(errno)};
        const Clock::time_point now = Clock::now();
        if (show(checker.advance(now)))
            return {};
        if (watched[1].revents & POLLIN)
            return {.interrupted = true};
        if (checker.stream_fault())
            return {.problem = *checker.stream_fault()};
        if (now >= last_byte + silence_limit) {
            return {.problem = "no data from " + options.device + " for " + std::to_string(silence_limit.count()) +
                               " s: is the board running and the port right?"};
        }
        if (ready <= 0 || watched[0].revents == 0)
            continue;
        char bytes[4096];
        const ssize_t n = read(port.fd(), bytes, sizeof bytes);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0) {
            return {.problem = options.device + " went away (" + (n < 0 ? std::strerror(errno) : "end of file") +
                               "): unplugged, or the program behind it ended?"};
        }
        last_byte = now;
        if (show(checker.feed({bytes, static_cast<std::size_t>(n)}, now)))
            return {};
        if (checker.stream_fault())
            return {.problem = *checker.stream_fault()};
    }
}

} // namespace

int main(int argc, char *argv[])
{
    std::string error;
    const auto options = parse_check_options(argc, argv, error);
    if (!options)
        tool::exit_usage_error(program, error);
    if (options->help) {
        std::fwrite(check_usage.data(), 1, check_usage.size(), stdout);
        return exit_passed;
    }
    if (options->version) {
        std::printf("%.*s %s\n", static_cast<int>(program.size()), program.data(), veskar::version);
        return exit_passed;
    }
    // Everything the reading needs is ready before the port opens: a line
    // that arrives in between would wait in the buffer and be timed late.
    const LineClassifier classifier;
    CycleChecker checker(classifier, CheckRules{.strict_readings = options->strict_readings});
    CheckReport report(stdout, options->cycles);
    std::optional<SerialPort> port;
    try {
        port.emplace(options->device);
    } catch (const SerialPortError &e) {
        tool::exit_usage_error(program, e.what());
    }
    report.heading(options->device, options->strict_readings);
    const RunEnd end = check_port(*port, *options, checker, report);
    if (!report.all_cycles_seen()) {
        // The cycle under way counts only if it is already wrong: Ctrl-C in
        // the middle of a healthy cycle is no failure.
        if (const auto cut = checker.cut_off())
            report.row(*cut);
    }
    if (end.problem)
        report.problem(*end.problem);
    return report.verdict(end.interrupted);
}
