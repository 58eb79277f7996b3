#include "emulator/run/console_feed.h"

namespace veskar::emu {

ConsoleFeed::ConsoleFeed(Machine &machine, tool::RunReferee &referee, bool paced, std::string program)
    : machine_(machine), referee_(referee), paced_(paced), pacer_(std::move(program))
{
    pacer_.restart(0);
    machine.add_console_sink([this](std::uint8_t byte, Picoseconds at) { take(byte, at); });
    if (paced_ || referee_.takes_commands())
        hear_progress();
}

// The run's progress is heard only once something here wants it: an
// unpaced run that nothing watches or steers (the usual --fast run) is not
// interrupted at every skipped poll to be told nothing.
void ConsoleFeed::hear_progress()
{
    if (hearing_progress_)
        return;
    hearing_progress_ = true;
    machine_.add_progress_listener([this](Picoseconds t) { progress(t); });
}

void ConsoleFeed::poll_referee()
{
    referee_.poll(machine_.now());
    poll_due_ = false;
    for (std::size_t i = 0; i < held_.size() && !referee_.finished(); ++i) {
        show(held_[i].first, held_[i].second);
        if (referee_.console_byte(static_cast<char>(held_[i].first), held_[i].second))
            referee_.poll(machine_.now());
    }
    held_.clear();
}

// Bytes that arrive after one the referee wants to act on, before the run
// loop has run what it set off, are held: the verdict may be in by then,
// and the console ends where the run did, as on veskar-sim.
void ConsoleFeed::take(std::uint8_t byte, Picoseconds at)
{
    if (referee_.finished())
        return;
    if (poll_due_) {
        held_.emplace_back(byte, at);
        return;
    }
    show(byte, at);
    // Back to the run loop, which runs what the byte set off.
    if (referee_.console_byte(static_cast<char>(byte), at)) {
        poll_due_ = true;
        machine_.request_stop();
    }
}

void ConsoleFeed::show(std::uint8_t byte, Picoseconds at)
{
    for (const Sink &sink : sinks_)
        sink(byte, at);
}

void ConsoleFeed::progress(Picoseconds t)
{
    for (const ProgressListener &listener : listeners_)
        listener(t);
    if (pace_setter_)
        pace_setter_(t);
    else if (paced_)
        pacer_.keep_pace(t);
    referee_.apply_commands();
}

} // namespace veskar::emu
