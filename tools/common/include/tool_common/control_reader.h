// Sensor commands typed (or piped) into a running program: a thread of its
// own reads standard input, so a paced run never waits on it, and hands
// whole lines to the run loop, which takes them whenever it polls. The end
// of input ends only the reading, never the run.
//
// Bounded whatever the feed's rate: at most `queue_max` lines wait; while
// the queue is full the thread stops reading, so a faster feed is held back
// by the pipe (throttled, nothing dropped), and the run loop applies at most
// `apply_max` lines each time it polls, so the run always makes progress and
// answers its limits and Ctrl-C.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dht11_model.h"
#include "tool_common/control_lines.h"

namespace veskar::tool {

class ControlReader {
public:
    static constexpr std::size_t queue_max = 64;
    static constexpr std::size_t apply_max = 8;

    explicit ControlReader(int fd);
    // Stops the reading thread (it may be blocked on input or on a full
    // queue) and joins it.
    ~ControlReader();
    ControlReader(const ControlReader &) = delete;
    ControlReader &operator=(const ControlReader &) = delete;

    // Cheap enough to call from a run loop's every progress report.
    bool has_lines() const { return has_lines_.load(std::memory_order_acquire); }
    // At most `most` of the lines received, oldest first.
    std::vector<ControlLine> take_lines(std::size_t most);
    // True once, the first time the queue filled and reading paused.
    bool take_throttled_notice();

private:
    void read_loop();
    // Queues one line, waiting while the queue is full; false when stopping.
    bool push(ControlLine line);

    int fd_;
    int wake_[2] = {-1, -1}; // written to on destruction
    std::mutex mutex_;
    std::condition_variable room_;
    std::deque<ControlLine> lines_;
    bool stopping_ = false;
    bool throttled_ = false;
    bool throttle_told_ = false;
    std::atomic<bool> has_lines_{false};
    std::thread thread_;
};

// Applies up to ControlReader::apply_max lines taken from `reader` to
// `sensor`, now. Blank lines and lines starting with '#' are skipped. Each
// other line is answered with one line on stderr: "PROGRAM: sensor: ..."
// with the sensor's state after an accepted command (or for `sensor` alone),
// "PROGRAM: --control: MESSAGE" for a refused one (an overlong line too),
// after which the run goes on. The first time the feed outpaces the run,
// one line says it is being held back.
void apply_control_lines(ControlReader &reader, sensor::Dht11Model &sensor, std::string_view program);

} // namespace veskar::tool
