// Work handed to the run's thread from other threads (a browser page's
// server, say): the machine and the sensor model belong to the run's thread
// alone, so everything that touches them is posted here and runs there, at
// the run loop's next progress report. Bounded, so a flood of requests
// cannot grow memory without end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace veskar::emu {

class CommandQueue {
public:
    using Command = std::function<void()>;
    static constexpr std::size_t capacity = 64;

    // Any thread. False when the queue is full: the command is dropped.
    bool post(Command command);

    // The run's thread: runs what is waiting, in the order posted. True when
    // anything ran.
    bool run_pending();
    // The run's thread: waits until something is posted or `deadline`
    // passes, then runs what is waiting.
    bool run_pending_until(std::chrono::steady_clock::time_point deadline);

private:
    std::mutex mutex_;
    std::condition_variable posted_;
    std::deque<Command> commands_;
};

} // namespace veskar::emu
