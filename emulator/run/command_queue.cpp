#include "emulator/run/command_queue.h"

namespace veskar::emu {

bool CommandQueue::post(Command command)
{
    {
        const std::lock_guard lock(mutex_);
        if (commands_.size() >= capacity)
            return false;
        commands_.push_back(std::move(command));
    }
    posted_.notify_one();
    return true;
}

bool CommandQueue::run_pending()
{
    std::deque<Command> taken;
    {
        const std::lock_guard lock(mutex_);
        taken.swap(commands_);
    }
    // Run outside the lock: a command may post another.
    for (Command &command : taken)
        command();
    return !taken.empty();
}

bool CommandQueue::run_pending_until(std::chrono::steady_clock::time_point deadline)
{
    {
        std::unique_lock lock(mutex_);
        posted_.wait_until(lock, deadline, [this] { return !commands_.empty(); });
    }
    return run_pending();
}

} // namespace veskar::emu
