/*
 * Models six tick generators that each divide clk_ref by their CYCLES value. A generator runs only
 * while ENABLE is set, CYCLES is nonzero and clk_ref_hz_ returns nonzero. restart() rebuilds its
 * picosecond schedule after a CTRL write that changes the value, or from clk_ref_changed(), and
 * then calls the on_change callback. RUNNING and COUNT are not stored; they are derived from the
 * schedule when read.
 */
#include "emulator/devices/ticks.h"

#include <string>

namespace veskar::emu {

namespace {
// Fields (RP2350 datasheet §8.5.2).
constexpr Field ctrl_enable{0, 0, "ENABLE"};
constexpr Field ctrl_running{1, 1, "RUNNING"};
constexpr Field cycles_count{8, 0, "CYCLES"};
constexpr Field count_count{8, 0, "COUNT"};
constexpr std::string_view generator_names[] = {"PROC0", "PROC1", "TIMER0", "TIMER1", "WATCHDOG", "RISCV"};
} // namespace

std::span<const Register<Ticks>> Ticks::register_table()
{
    static constexpr Register<Ticks> table[] = {
        {.offset = ticks_reg::ctrl,
         .name = "#_CTRL",
         .writable = ctrl_enable.mask(),
         .count = generator_count,
         .stride = ticks_reg::generator_stride,
         .labels = generator_names,
         .view = &Ticks::control,
         .on_write = &Ticks::control_written},
        {.offset = ticks_reg::cycles,
         .name = "#_CYCLES",
         .writable = cycles_count.mask(),
         .count = generator_count,
         .stride = ticks_reg::generator_stride,
         .labels = generator_names,
         .accept = &Ticks::accept_cycles},
        {.offset = ticks_reg::count,
         .name = "#_COUNT",
         .access = Access::ro,
         .count = generator_count,
         .stride = ticks_reg::generator_stride,
         .labels = generator_names,
         .view = &Ticks::count},
    };
    return table;
}

Ticks::Ticks(DeviceContext &context, std::function<std::uint64_t()> clk_ref_hz)
    : context_(context), clk_ref_hz_(std::move(clk_ref_hz))
{
}

bool Ticks::enabled(unsigned n) const { return ctrl_enable.in(regs_.value(ticks_reg::ctrl, n)); }
std::uint32_t Ticks::cycles(unsigned n) const { return regs_.value(ticks_reg::cycles, n); }

void Ticks::restart(unsigned n)
{
    TickSchedule &g = schedules_[n];
    const std::uint64_t hz = clk_ref_hz_();
    // A zero divisor or a stopped clock marks the generator stopped and leaves the old phase and
    // period in place.
    g.running = enabled(n) && cycles(n) != 0 && hz != 0;
    if (g.running) {
        g.period = cycles_to_ps(cycles(n), hz);
        // The first tick falls one full period after the restart, not at once.
        g.phase = context_.now() + g.period;
    }
    // Fires on every restart, even when the generator stays stopped.
    if (changed_)
        changed_(n);
}

void Ticks::clk_ref_changed()
{
    for (unsigned n = 0; n < generator_count; ++n) {
        const TickSchedule &g = schedules_[n];
        const std::uint64_t hz = clk_ref_hz_();
        const bool running = enabled(n) && cycles(n) != 0 && hz != 0;
        // Restarts only when the running state or the period differs, so an unchanged clock keeps
        // the existing phase.
        if (running != g.running || (running && g.period != cycles_to_ps(cycles(n), hz)))
            restart(n);
    }
}

std::uint32_t Ticks::control(unsigned n) const
{
    return regs_.value(ticks_reg::ctrl, n) | (schedules_[n].running ? ctrl_running.mask() : 0);
}

void Ticks::control_written(const RegisterWrite &w)
{
    // Rewriting the same value does not restart, so the phase is not shifted.
    if (w.next != w.old)
        restart(w.index);
}

// §8.5.1: stop the generator before changing its divisor.
bool Ticks::accept_cycles(const RegisterWrite &w)
{
    // An unchanged value, or any value while disabled, is accepted.
    if (w.next == w.old || !enabled(w.index))
        return true;
    context_.guest_fault("TICKS: " + std::string(generator_names[w.index]) +
                         "_CYCLES changed while the generator runs");
    return false;
}

// Counts clk_ref cycles down to the next tick.
std::uint32_t Ticks::count(unsigned n) const
{
    const TickSchedule &g = schedules_[n];
    if (!g.running)
        return 0;
    const Picoseconds now = context_.now();
    // Time into the current period. With phase 100, period 40 and now 130, since is 30; before the
    // first tick (phase 144, now 104), since is 0.
    const Picoseconds since = now >= g.phase ? (now - g.phase) % g.period : g.period - (g.phase - now);
    const std::uint64_t left = ps_to_cycles(g.period - since, clk_ref_hz_());
    // put() keeps only the 9-bit COUNT field.
    return count_count.put(static_cast<std::uint32_t>(left));
}

} // namespace veskar::emu
