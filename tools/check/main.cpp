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
#include <ctime>
#include <memory>

#include "base/version.h"
#include "check_options.h"
#include "check_report.h"
#include "console_line.h"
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

// --log: every console line with the time its last byte arrived, in seconds
// since the port was opened, escaped where it is not text.
class LineLog {
public:
    LineLog(std::FILE *file, Clock::time_point opened) : file_(file), opened_(opened) {}
    void take(std::string_view bytes, Clock::time_point at)
    {
        if (!file_)
            return;
        for (const char c : bytes) {
            if (c != '\n') {
                if (line_.size() < longest_logged)
                    line_ += c;
                continue;
            }
            write(at, "");
        }
    }
    void finish(Clock::time_point at)
    {
        if (file_ && !line_.empty())
            write(at, "  (no line end)");
    }

private:
    static constexpr std::size_t longest_logged = 4096;

    void write(Clock::time_point at, const char *note)
    {
        if (line_.ends_with('\r'))
            line_.pop_back();
        std::fprintf(file_, "%12.6f %s%s\n", std::chrono::duration<double>(at - opened_).count(),
                     shown(line_, longest_logged).c_str(), note);
        std::fflush(file_);
        line_.clear();
    }

    std::FILE *file_;
    Clock::time_point opened_;
    std::string line_;
};

// While waiting, the port is looked at this often even without bytes: bytes
// are timed from the last look that found none, so a look that comes late
// (a busy host) widens their window rather than making them late.
constexpr std::chrono::milliseconds look_interval{2};

// Reads until the cycles asked for are reported, Ctrl-C, or a problem; a
// cycle whose time runs out is reported then, bytes or no bytes.
RunEnd check_port(const SerialPort &port, const InterruptFd &interrupts, const CheckOptions &options,
                  CycleChecker &checker, CheckReport &report, LineLog &log, Clock::time_point opened)
{
    std::array<pollfd, 2> watched{{{port.fd(), POLLIN, 0}, {interrupts.fd(), POLLIN, 0}}};
    Clock::time_point last_byte = opened;
    // The last moment the port was seen with nothing waiting: the input was
    // flushed as it opened.
    Clock::time_point empty_at = opened;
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
        Clock::time_point wake = std::min(last_byte + silence_limit, Clock::now() + look_interval);
        if (const auto deadline = checker.next_deadline())
            wake = std::min(wake, *deadline);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now());
        const int ready = poll(watched.data(), watched.size(), static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready < 0 && errno != EINTR)
            return {.problem = std::string("cannot wait for ") + options.device + ": " + std::strerror(errno)};
        // Everything waiting is taken, before the time is judged: bytes that
        // came before a deadline are never counted late.
        for (;;) {
            char bytes[4096];
            const Clock::time_point before = Clock::now();
            const ssize_t n = read(port.fd(), bytes, sizeof bytes);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN) {
                empty_at = before;
                break;
            }
            if (n <= 0) {
                return {.problem = options.device + " went away (" + (n < 0 ? std::strerror(errno) : "end of file") +
                                   "): unplugged, or the program behind it ended?"};
            }
            const Clock::time_point after = Clock::now();
            last_byte = after;
            const std::string_view taken(bytes, static_cast<std::size_t>(n));
            log.take(taken, after);
            if (show(checker.feed(taken, Arrival{empty_at, after})))
                return {};
            if (checker.stream_fault())
                return {.problem = *checker.stream_fault()};
        }
        if (show(checker.advance(empty_at)))
            return {};
        if (watched[1].revents & POLLIN)
            return {.interrupted = true};
        if (checker.stream_fault())
            return {.problem = *checker.stream_fault()};
        if (empty_at >= last_byte + silence_limit) {
            return {.problem = "no data from " + options.device + " for " + std::to_string(silence_limit.count()) +
                               " s: is the board running and the port right?"};
        }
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
    // Ctrl-C from here on ends the check with its verdict.
    const InterruptFd interrupts;
    // Everything the reading needs is ready before the port opens: a line
    // that arrives in between would wait in the buffer and be timed late.
    const LineClassifier classifier;
    CycleChecker checker(classifier, CheckRules{.strict_readings = options->strict_readings});
    CheckReport report(stdout, options->cycles, options->max_read_failures);
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> log_file(nullptr, std::fclose);
    if (!options->log_path.empty()) {
        log_file.reset(std::fopen(options->log_path.c_str(), "w"));
        if (!log_file)
            tool::exit_usage_error(program, "cannot write " + options->log_path + ": " + std::strerror(errno));
    }
    std::optional<SerialPort> port;
    try {
        port.emplace(options->device);
    } catch (const SerialPortError &e) {
        tool::exit_usage_error(program, e.what());
    }
    const Clock::time_point opened = Clock::now();
    if (log_file) {
        const std::time_t now = std::time(nullptr);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
        std::fprintf(log_file.get(), "# veskar-check: %s opened %s; each line: seconds since then, the line\n",
                     options->device.c_str(), stamp);
    }
    LineLog log(log_file.get(), opened);
    report.heading(options->device, options->strict_readings);
    const RunEnd end = check_port(*port, interrupts, *options, checker, report, log, opened);
    log.finish(Clock::now());
    if (!report.all_cycles_seen()) {
        // The cycle under way counts only if it is already wrong: Ctrl-C in
        // the middle of a healthy cycle is no failure.
        for (const CycleReport &cut : checker.cut_off()) {
            report.row(cut);
            if (report.all_cycles_seen())
                break;
        }
    }
    if (end.problem)
        report.problem(*end.problem);
    return report.verdict(end.interrupted);
}
