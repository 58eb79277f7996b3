#include "emulator/run/run_loop.h"

#include <algorithm>

namespace veskar::emu {

namespace {

// How far the run may get ahead between progress reports: a policy of how
// often the pace is kept (a paced run's waits for the wall clock, the
// page's refresh and pause) and a debugger's interrupt is looked for.
// Nothing the chip or the board does waits for a report: their changes are
// events on the chip's scheduler.
constexpr Picoseconds progress_interval = milliseconds(1);
// The longest stretch of WFE sleep between two progress reports; with a
// stop poll (a debugger waiting for Ctrl-C), between two polls.
constexpr Picoseconds sleep_slice = milliseconds(50);
constexpr Picoseconds polled_sleep_slice = milliseconds(1);

} // namespace

void RunLoop::skip_to(Picoseconds t, bool waiting)
{
    const Picoseconds from = chip_.now();
    if (t <= from)
        return;
    for (const auto &listener : observers_.progress)
        listener(t);
    chip_.advance_to(t);
    (waiting ? waiting_ : skipped_) += t - from;
}

bool RunLoop::targets_reached() const { return cycles_done_ >= cycle_target_ || chip_.now() >= deadline_; }

// The run looks around as each console character's stop bit ends, so a
// byte a check waits for is judged at that moment on the board's time, not
// at the next progress report: what follows the wait (a pin check) sees the board
// as it was when the byte arrived.
Picoseconds RunLoop::next_console_byte() { return chip_.uart().next_character_end(chip_.now()); }

bool RunLoop::skip_poll(Picoseconds next_change)
{
    const Picoseconds from = chip_.now();
    const Picoseconds byte_end = next_console_byte();
    const Picoseconds target = std::min({next_change, deadline_, byte_end});
    if (target <= from)
        return false;
    if (is_report_pause(target - from))
        cycle_boundary(from);
    // A byte that arrives by then is decoded as its end's event happens;
    // the core stops only if that byte stops the run (a check wanted it),
    // and otherwise polls on as before.
    skip_to(target, false);
    if (targets_reached() || stop_requested_)
        return true;
    // The skip ran the events due by then: mostly a character's end, which
    // was the attention time. Set the next one now, as attend() would at
    // the next block, unless a progress report or the deadline is due,
    // which attend() keeps for itself.
    if (chip_.now() < next_progress_ && chip_.now() < deadline_)
        chip_.core().set_attention(attention_time());
    return false;
}

void RunLoop::cycle_boundary(Picoseconds at)
{
    // Every character that ended by now is on the console.
    chip_.run_due_events();
    ++cycles_done_;
    pauses_.push_back(at);
    CycleBoundary boundary{cycles_done_, at, console_.substr(cycle_console_from_)};
    cycle_console_from_ = console_.size();
    if (observers_.cycle)
        observers_.cycle(boundary);
}

// The core stopped at its attention time: a console character's end (its
// event hands the byte to the console sinks), the deadline, or the next
// progress report. A stop for a byte alone reports no progress: the
// reports (and a paced run's waits for the wall clock) keep their own
// interval, so a busy host has no more chances to be late waking the run.
void RunLoop::attend()
{
    const Picoseconds t = chip_.now();
    chip_.run_due_events();
    if (t >= next_progress_ || t >= deadline_) {
        for (const auto &listener : observers_.progress)
            listener(t);
        if (should_stop_ && should_stop_())
            stop_requested_ = true;
        next_progress_ = t + progress_interval;
    }
    chip_.core().set_attention(attention_time());
}

Picoseconds RunLoop::attention_time()
{
    characters_attended_ = chip_.uart().characters_after_idle();
    return std::min({deadline_, next_progress_, next_console_byte()});
}

// Inside the core's block hook: what attend() does touches nothing of the
// core. The chip's due events (a console character's end: the board's
// receiver, the console sinks, the trace) and the progress report's
// listeners (the pace, the page's snapshots, the referee's sensor commands)
// already run inside the core's register reads when a poll is skipped; the
// stop poll only asks. The core goes on unless the run has to stop (a
// sink's or a debugger's stop request, a fault, the cycles): the run loop
// then takes over with the core stopped, and its own attend() at the same
// time finds nothing more to do. At the deadline it would report again, so
// the core stops there first.
bool RunLoop::attend_in_place()
{
    if (chip_.now() >= deadline_)
        return false;
    attend();
    return !chip_.core().fault() && !targets_reached() && !stop_requested_;
}

// A character the UART started since the last look-around may end before the
// attention time set then: the run looks around at its end too. A byte a
// check waits for is then judged as it arrives, whatever the core does
// meanwhile; without this, a line started on an idle UART came back to a
// waiting check only at the next progress report. Until the UART times a
// new character, the attention time is no later than that end already:
// characters are timed behind those on the line, and the core never runs
// on past its attention time without the run loop looking around.
void RunLoop::register_written()
{
    if (chip_.uart().characters_after_idle() == characters_attended_)
        return;
    characters_attended_ = chip_.uart().characters_after_idle();
    chip_.core().attend_by(next_console_byte());
}

// WFE: sleep until the next event.
void RunLoop::handle_wfe()
{
    const std::optional<Picoseconds> next_event = chip_.wfe_wake_time();
    if (!next_event)
        return;
    const Picoseconds wake = *next_event, from = chip_.now();
    // A sleep cut short by the end of a run is the same pause when it resumes.
    const bool resumed = wake == interrupted_wake_;
    interrupted_wake_ = never;
    if (!resumed && wake > from && is_report_pause(wake - from)) {
        cycle_boundary(from);
        if (cycles_done_ >= cycle_target_) {
            chip_.core().resume_at_wfe(); // sleep again when resumed
            interrupted_wake_ = wake;
            return;
        }
    }
    // Sleep in slices so a paced run answers a stop request promptly; a
    // sleep cut short resumes at the WFE, which sleeps again.
    const Picoseconds until = std::min(wake, deadline_);
    const Picoseconds slice = should_stop_ ? polled_sleep_slice : sleep_slice;
    while (chip_.now() < until) {
        // Sleeping passes the chip's events as they come due: the line
        // observers' own (the page's wire view shows a DHT11 exchange and
        // the reading line during the report pause that follows).
        chip_.run_due_events();
        skip_to(std::min({until, chip_.now() + slice, next_console_byte()}), true);
        if (should_stop_ && should_stop_())
            stop_requested_ = true;
        if (stop_requested_)
            break;
    }
    if (chip_.now() < wake) {
        chip_.core().resume_at_wfe();
        interrupted_wake_ = wake;
        return;
    }
    chip_.wake_from_wfe();
}

RunResult RunLoop::run(std::uint64_t cycles, Picoseconds until)
{
    cycle_target_ = cycles;
    deadline_ = until;
    stop_requested_ = false;
    next_progress_ = chip_.now() + progress_interval;
    Core &core = chip_.core();
    core.set_attention(attention_time());
    while (true) {
        if (core.fault())
            return {StopReason::fault, core.fault()};
        if (cycles_done_ >= cycle_target_)
            return {StopReason::cycles_reached, std::nullopt};
        if (chip_.now() >= deadline_) {
            attend();
            return {StopReason::time_reached, std::nullopt};
        }
        if (stop_requested_)
            return {StopReason::stop_requested, std::nullopt};

        const Picoseconds before = chip_.now();
        const std::uint64_t instructions_before = core.instructions();
        switch (core.execute()) {
        case CoreStop::wfe: handle_wfe(); break;
        case CoreStop::attention:
        case CoreStop::none:
            attend();
            // Stopped before its first block: the attention time lies
            // inside that block, and only running it gets there.
            if (chip_.now() == before && core.instructions() == instructions_before)
                core.run_past_attention_once();
            break;
        case CoreStop::fault: break;
        case CoreStop::debug: return {StopReason::halted, std::nullopt};
        }
    }
}

} // namespace veskar::emu
