#include "emulator/devices/timer.h"

#include <algorithm>

namespace veskar::emu {

namespace {
// Fields (RP2350 datasheet §12.8.5). ARMED, INTR, INTE, INTF and INTS hold
// one bit per alarm, ALARM_0 in bit 0 on.
constexpr Field alarm_bits{3, 0, "ALARM_0-3"};
constexpr Field dbgpause_dbg0{1, 1, "DBG0"};
constexpr Field dbgpause_dbg1{2, 2, "DBG1"};
constexpr Field pause_pause{0, 0, "PAUSE"};
constexpr Field locked_level{0, 0, "LEVEL"};
constexpr Field source_clk_sys{0, 0, "CLK_SYS"};
constexpr std::uint32_t dbgpause_reset = mask_of({dbgpause_dbg0, dbgpause_dbg1});
constexpr std::uint64_t low_word_span = 1ULL << 32;
} // namespace

std::span<const Register<Timer>> Timer::register_table()
{
    // ARMED and INTR are the alarm logic's own: they change as time passes,
    // so the timer keeps them and reset_registers() resets them.
    static constexpr Register<Timer> table[] = {
        // Writing the high word loads the whole count (low word written first).
        {.offset = timer_reg::timehw, .name = "TIMEHW", .access = Access::wo, .on_write = &Timer::load_count},
        {.offset = timer_reg::timelw, .name = "TIMELW", .access = Access::wo, .writable = 0xFFFF'FFFF},
        // The high word as the last TIMELR read latched it.
        {.offset = timer_reg::timehr, .name = "TIMEHR", .access = Access::ro},
        {.offset = timer_reg::timelr, .name = "TIMELR", .access = Access::ro, .view = &Timer::count_low,
         .on_read = &Timer::latch_high, .next_change = &Timer::next_tick},
        // Writing an alarm arms it.
        {.offset = timer_reg::alarm0, .name = "ALARM#", .writable = 0xFFFF'FFFF, .count = alarm_count,
         .on_write = &Timer::alarm_written},
        // Write 1 to disarm.
        {.offset = timer_reg::armed, .name = "ARMED", .access = Access::w1c, .writable = alarm_bits.mask(),
         .kept_by_device = true, .view = &Timer::armed, .on_write = &Timer::armed_written,
         .next_change = &Timer::next_alarm},
        {.offset = timer_reg::timerawh, .name = "TIMERAWH", .access = Access::ro, .view = &Timer::count_high,
         .next_change = &Timer::next_high_word},
        {.offset = timer_reg::timerawl, .name = "TIMERAWL", .access = Access::ro, .view = &Timer::count_low,
         .next_change = &Timer::next_tick},
        {.offset = timer_reg::dbgpause, .name = "DBGPAUSE", .reset = dbgpause_reset,
         .writable = mask_of({dbgpause_dbg0, dbgpause_dbg1})},
        {.offset = timer_reg::pause, .name = "PAUSE", .writable = pause_pause.mask(),
         .on_write = &Timer::pause_written},
        // Once set, stays set until the block is reset.
        {.offset = timer_reg::locked, .name = "LOCKED", .writable = locked_level.mask(),
         .accept = &Timer::lock_open},
        {.offset = timer_reg::source, .name = "SOURCE", .writable = source_clk_sys.mask(),
         .on_write = &Timer::source_written},
        // Write 1 to clear.
        {.offset = timer_reg::intr, .name = "INTR", .access = Access::w1c, .writable = alarm_bits.mask(),
         .kept_by_device = true, .view = &Timer::raw_interrupts, .on_write = &Timer::raw_interrupts_written,
         .next_change = &Timer::next_alarm},
        {.offset = timer_reg::inte, .name = "INTE", .writable = alarm_bits.mask()},
        {.offset = timer_reg::intf, .name = "INTF", .writable = alarm_bits.mask()},
        {.offset = timer_reg::ints, .name = "INTS", .access = Access::ro, .view = &Timer::interrupt_status,
         .next_change = &Timer::next_alarm},
    };
    return table;
}

Timer::Timer(DeviceContext &context, EventScheduler &events, InterruptOutputs irqs, std::function<TickSchedule()> ticks,
             std::function<std::uint64_t()> clk_sys_hz, std::uint64_t start_count)
    : context_(context),
      ticks_(std::move(ticks)),
      clk_sys_hz_(std::move(clk_sys_hz)),
      start_count_(start_count),
      events_(events),
      irqs_(irqs)
{
    for (unsigned n = 0; n < alarm_count; ++n)
        alarm_events_[n] = events_.add_source([this](Picoseconds at) {
            update(at);
            publish();
        });
    reset_registers();
}

std::uint32_t Timer::irq_lines() const
{
    return (intr_ & regs_.value(timer_reg::inte)) | regs_.value(timer_reg::intf);
}

bool Timer::paused() const { return pause_pause.in(regs_.value(timer_reg::pause)); }

// An alarm's event raises its line only if the line is enabled and low.
void Timer::publish()
{
    const std::uint32_t lines = irq_lines();
    for (unsigned n = 0; n < alarm_count; ++n) {
        const bool rises = irq_rise(n) != never;
        events_.schedule(alarm_events_[n], (armed_ & bit(n)) ? fire_at_[n] : never,
                         rises ? std::optional<unsigned>(irqs_.line(n)) : std::nullopt);
        if ((lines ^ lines_shown_) & bit(n))
            irqs_.set(n, (lines & bit(n)) != 0);
    }
    lines_shown_ = lines;
}

void Timer::reset_registers()
{
    regs_.reset();
    armed_ = intr_ = 0;
    fire_at_.fill(never);
}

TickSchedule Timer::current_rate() const
{
    if (!source_clk_sys.in(regs_.value(timer_reg::source)))
        return ticks_();
    // SOURCE = 1: one count per clk_sys cycle.
    const std::uint64_t hz = clk_sys_hz_();
    TickSchedule s;
    s.running = hz != 0;
    if (s.running) {
        s.period = std::max<Picoseconds>(1, cycles_to_ps(1, hz));
        s.phase = context_.now() + s.period;
    }
    return s;
}

Picoseconds Timer::first_tick_after(Picoseconds t) const
{
    if (rate_.phase > t)
        return rate_.phase;
    return rate_.phase + ((t - rate_.phase) / rate_.period + 1) * rate_.period;
}

// The time of the n-th tick (n >= 1) after `after`.
Picoseconds Timer::time_of_tick(Picoseconds after, std::uint64_t n) const
{
    return first_tick_after(after) + (n - 1) * rate_.period;
}

std::uint64_t Timer::count(Picoseconds now) const { return count(now, counting()); }

std::uint64_t Timer::count(Picoseconds now, bool counting) const
{
    if (!counting || now <= anchor_time_)
        return anchor_count_;
    const Picoseconds first = first_tick_after(anchor_time_);
    if (now < first)
        return anchor_count_;
    return anchor_count_ + (now - first) / rate_.period + 1;
}

void Timer::anchor(Picoseconds now, std::uint64_t value)
{
    anchor_time_ = now;
    anchor_count_ = value;
    for (unsigned n = 0; n < alarm_count; ++n)
        if (armed_ & bit(n))
            arm(n);
}

void Timer::rate_changed()
{
    const Picoseconds now = context_.now();
    update(now);
    const std::uint64_t value = count(now);
    rate_ = current_rate();
    anchor(now, value);
    publish();
}

// An alarm matches the low 32 bits of the count; one written with the
// current value matches at once, one in the past only after a wrap.
void Timer::arm(unsigned n)
{
    const Picoseconds now = context_.now();
    const std::uint32_t low = static_cast<std::uint32_t>(count(now));
    const std::uint32_t distance = regs_.value(timer_reg::alarm0, n) - low;
    if (distance == 0)
        fire_at_[n] = now;
    else
        fire_at_[n] = counting() ? time_of_tick(now, distance) : never;
}

void Timer::update(Picoseconds now)
{
    bool latched = false;
    for (unsigned n = 0; n < alarm_count; ++n) {
        if ((armed_ & bit(n)) && fire_at_[n] <= now) {
            armed_ &= ~bit(n);
            intr_ |= bit(n);
            fire_at_[n] = never;
            latched = true;
        }
    }
    if (latched)
        publish();
}

Picoseconds Timer::irq_rise(unsigned n) const
{
    if (!(armed_ & regs_.value(timer_reg::inte) & bit(n)) || (irq_lines() & bit(n)))
        return never;
    return fire_at_[n];
}

Picoseconds Timer::next_event() const
{
    Picoseconds t = never;
    for (unsigned n = 0; n < alarm_count; ++n)
        if (armed_ & bit(n))
            t = std::min(t, fire_at_[n]);
    return t;
}

std::optional<std::uint32_t> Timer::read(std::uint32_t offset)
{
    update(context_.now());
    return DeclaredRegisters::read(offset);
}

// Alarms due by now, as update() would latch them.
std::uint32_t Timer::due() const
{
    const Picoseconds now = context_.now();
    std::uint32_t due = 0;
    for (unsigned n = 0; n < alarm_count; ++n)
        if ((armed_ & bit(n)) && fire_at_[n] <= now)
            due |= bit(n);
    return due;
}

std::uint32_t Timer::count_low(unsigned) const { return static_cast<std::uint32_t>(count(context_.now())); }
std::uint32_t Timer::count_high(unsigned) const { return static_cast<std::uint32_t>(count(context_.now()) >> 32); }

std::uint32_t Timer::latch_high(unsigned)
{
    regs_.set(timer_reg::timehr, count_high(0));
    return count_low(0);
}

std::uint32_t Timer::armed(unsigned) const { return armed_ & ~due(); }
std::uint32_t Timer::raw_interrupts(unsigned) const { return intr_ | due(); }
std::uint32_t Timer::interrupt_status(unsigned) const
{
    return ((intr_ | due()) & regs_.value(timer_reg::inte)) | regs_.value(timer_reg::intf);
}

// The NVIC sees every level the lines pass through: alarms that came due
// before the write (update() tells it), then what the write made of them.
bool Timer::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    update(context_.now());
    const bool modelled = DeclaredRegisters::write(offset, value, mask);
    update(context_.now());
    publish();
    return modelled;
}

void Timer::load_count(const RegisterWrite &w)
{
    if (!locked_level.in(regs_.value(timer_reg::locked)))
        anchor(context_.now(), (static_cast<std::uint64_t>(w.bits) << 32) | regs_.value(timer_reg::timelw));
}

void Timer::alarm_written(const RegisterWrite &w)
{
    armed_ |= bit(w.index);
    arm(w.index);
}

void Timer::armed_written(const RegisterWrite &w) { armed_ = w.next; }

// The count runs on from where it stood under the old setting.
void Timer::pause_written(const RegisterWrite &w)
{
    const bool was_paused = pause_pause.in(w.old);
    if (pause_pause.in(w.next) != was_paused)
        anchor(context_.now(), count(context_.now(), counting(was_paused)));
}

// Once set, LOCKED ignores writes until the block is reset.
bool Timer::lock_open(const RegisterWrite &w) { return !locked_level.in(w.old); }

void Timer::source_written(const RegisterWrite &w)
{
    if (source_clk_sys.differs(w.old, w.next))
        rate_changed();
}

void Timer::raw_interrupts_written(const RegisterWrite &w) { intr_ = w.next; }

Picoseconds Timer::next_tick(unsigned) const { return counting() ? first_tick_after(context_.now()) : never; }

Picoseconds Timer::next_high_word(unsigned) const
{
    if (!counting())
        return never;
    const Picoseconds now = context_.now();
    const std::uint64_t to_wrap = low_word_span - (count(now) & (low_word_span - 1));
    return time_of_tick(now, to_wrap);
}

Picoseconds Timer::next_alarm(unsigned) const { return next_event(); }

void Timer::enter_reset(Picoseconds now)
{
    update(now);
    in_reset_ = true;
    reset_registers();
    anchor(now, 0);
    publish();
}

void Timer::leave_reset(Picoseconds now)
{
    in_reset_ = false;
    rate_ = current_rate();
    anchor(now, start_count_);
    publish();
}

} // namespace veskar::emu
