#include "tool_common/control_reader.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "sensor_command.h"

namespace veskar::tool {

ControlReader::ControlReader(int fd) : fd_(fd)
{
    if (pipe(wake_) != 0) {
        std::perror("control reader");
        wake_[0] = wake_[1] = -1;
    }
    thread_ = std::thread([this] { read_loop(); });
}

ControlReader::~ControlReader()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    room_.notify_all();
    if (wake_[1] >= 0) {
        const char stop = 0;
        [[maybe_unused]] const auto written = write(wake_[1], &stop, 1);
    }
    thread_.join();
    for (const int fd : wake_)
        if (fd >= 0)
            close(fd);
}

bool ControlReader::push(ControlLine line)
{
    std::unique_lock lock(mutex_);
    if (lines_.size() >= queue_max && !stopping_) {
        throttled_ = true;
        room_.wait(lock, [this] { return lines_.size() < queue_max || stopping_; });
    }
    if (stopping_)
        return false;
    lines_.push_back(std::move(line));
    has_lines_.store(true, std::memory_order_release);
    return true;
}

void ControlReader::read_loop()
{
    ControlLineSplitter splitter;
    char buffer[512];
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, wake_[0] >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        if (fds[0].revents == 0)
            continue;
        const ssize_t got = read(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // End of input: a last line without its newline still counts.
            if (ControlLine line; splitter.finish(line))
                push(std::move(line));
            return;
        }
        std::string_view rest(buffer, static_cast<std::size_t>(got));
        while (!rest.empty()) {
            ControlLine line;
            bool complete = false;
            rest.remove_prefix(splitter.feed(rest, line, complete));
            if (complete && !push(std::move(line)))
                return;
        }
    }
}

std::vector<ControlLine> ControlReader::take_lines(std::size_t most)
{
    std::vector<ControlLine> taken;
    {
        std::lock_guard lock(mutex_);
        while (!lines_.empty() && taken.size() < most) {
            taken.push_back(std::move(lines_.front()));
            lines_.pop_front();
        }
        has_lines_.store(!lines_.empty(), std::memory_order_release);
    }
    room_.notify_one();
    return taken;
}

bool ControlReader::take_throttled_notice()
{
    std::lock_guard lock(mutex_);
    if (!throttled_ || throttle_told_)
        return false;
    throttle_told_ = true;
    return true;
}

void apply_control_lines(ControlReader &reader, sensor::Dht11Model &sensor, std::string_view program)
{
    if (!reader.has_lines())
        return;
    const int name_size = static_cast<int>(program.size());
    if (reader.take_throttled_notice())
        std::fprintf(stderr,
                     "%.*s: --control: commands arrive faster than the run takes them (%zu a poll, %zu waiting at "
                     "most); reading is held back\n",
                     name_size, program.data(), ControlReader::apply_max, ControlReader::queue_max);
    for (const ControlLine &line : reader.take_lines(ControlReader::apply_max)) {
        if (line.overlong) {
            std::fprintf(stderr, "%.*s: --control: a line longer than %zu bytes, refused\n", name_size,
                         program.data(), control_line_max);
            continue;
        }
        const auto first = line.text.find_first_not_of(" \t\r");
        if (first == std::string::npos || line.text[first] == '#')
            continue;
        const sensor::ControlReply reply = sensor::control_sensor(line.text, sensor);
        std::fprintf(stderr, "%.*s: %s%s\n", name_size, program.data(), reply.accepted ? "" : "--control: ",
                     reply.line.c_str());
    }
}

} // namespace veskar::tool
