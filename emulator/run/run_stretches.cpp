/*
 * Runs the machine in stretches until the board is done or the referee has finished, and adds each
 * stretch's wall-clock time to the total. over_after judges each stretch's result, and a fault
 * ends the run without telling the referee. status works out the exit code once and keeps it, and
 * a fault comes before the referee's verdict.
 */
#include "emulator/run/run_stretches.h"

namespace veskar::emu {

bool RunStretches::over_after(const RunResult &result)
{
    result_ = result;
    if (result.reason == StopReason::fault)
        return over_ = true;
    const Picoseconds now = machine_.now();
    // The referee is polled even when the board goes on, so it can finish the run by itself.
    const bool board_done = result.reason == StopReason::cycles_reached || now >= until_ || interrupts_.interrupted();
    poll_referee_();
    if (board_done)
        referee_.board_stopped(now);
    return over_ = board_done || referee_.finished();
}

void RunStretches::stop()
{
    referee_.board_stopped(machine_.now());
    over_ = true;
}

void RunStretches::run_to_end()
{
    while (!over_) {
        if (referee_.finished()) {
            over_ = true;
            break;
        }
        if (interrupts_.interrupted()) {
            stop();
            break;
        }
        const auto start = std::chrono::steady_clock::now();
        const RunResult result = machine_.run(cycles_, deadline());
        wall_ += std::chrono::steady_clock::now() - start;
        over_after(result);
        if (between_)
            between_();
    }
}

int RunStretches::status()
{
    // Cached, so the referee's finish() is asked only once.
    if (!status_)
        status_ = result_.reason == StopReason::fault ? tool::exit_faulted : referee_.finish();
    return *status_;
}

} // namespace veskar::emu
