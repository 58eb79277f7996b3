#include "emulator/run/limited_target.h"

#include <chrono>

namespace veskar::emu {

debug::StopEvent LimitedTarget::resume(debug::Resume how, const std::function<bool()> &interrupt_requested)
{
    for (bool first = true; !run_.over(); first = false) {
        RunResult stopped{StopReason::halted, std::nullopt};
        const auto start = std::chrono::steady_clock::now();
        const debug::StopEvent event =
            machine_.resume_within(how, interrupt_requested, run_.cycles(), run_.deadline(), stopped, first);
        run_.add_wall(std::chrono::steady_clock::now() - start);
        // A fault halts the core for the debugger to look at; the run
        // ends with it once the debugger has gone.
        if (stopped.reason == StopReason::halted || stopped.reason == StopReason::fault)
            return event;
        run_.over_after(stopped);
    }
    machine_.end_debugging();
    debug::StopEvent exited;
    exited.kind = debug::StopEvent::Kind::exited;
    exited.exit_status = static_cast<unsigned>(run_.status());
    return exited;
}

} // namespace veskar::emu
