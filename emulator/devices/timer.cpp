#include "emulator/devices/timer.h"

#include <algorithm>

namespace veskar::emu {

namespace {
// RP2350 datasheet §12.8.5.
constexpr std::uint32_t timehw_offset = 0x00;
constexpr std::uint32_t timelw_offset = 0x04;
constexpr std::uint32_t timehr_offset = 0x08;
constexpr std::uint32_t timelr_offset = 0x0C;
constexpr std::uint32_t alarm0_offset = 0x10;
constexpr std::uint32_t armed_offset = 0x20;
constexpr std::uint32_t timerawh_offset = 0x24;
constexpr std::uint32_t timerawl_offset = 0x28;
constexpr std::uint32_t dbgpause_offset = 0x2C;
constexpr std::uint32_t pause_offset = 0x30;
constexpr std::uint32_t locked_offset = 0x34;
constexpr std::uint32_t source_offset = 0x38;
constexpr std::uint32_t intr_offset = 0x3C;
constexpr std::uint32_t inte_offset = 0x40;
constexpr std::uint32_t intf_offset = 0x44;
constexpr std::uint32_t ints_offset = 0x48;

constexpr std::uint32_t alarm_bits = field_mask(3, 0);
// DBGPAUSE: DBG0 bit 1 and DBG1 bit 2, both set at reset; bit 0 is reserved.
constexpr std::uint32_t dbgpause_writable = bit(1) | bit(2);
constexpr std::uint32_t dbgpause_reset = 0x6;
constexpr std::uint64_t low_word_span = 1ULL << 32;
} // namespace

std::span<const Register<Timer>> Timer::register_table()
{
    // The alarms' state is the alarm logic's own: those registers are kept
    // by the timer and reset by reset_registers().
    static constexpr Register<Timer> table[] = {
        // Writing the high word loads the whole count (low word written first).
        {.offset = timehw_offset, .name = "TIMEHW", .access = Access::wo, .on_write = &Timer::load_count},
        {.offset = timelw_offset, .name = "TIMELW", .access = Access::wo, .writable = 0xFFFF'FFFF},
        // The high word as the last TIMELR read latched it.
        {.offset = timehr_offset, .name = "TIMEHR", .access = Access::ro},
        {.offset = timelr_offset, .name = "TIMELR", .access = Access::ro, .view = &Timer::count_low,
         .on_read = &Timer::latch_high},
        // Writing an alarm arms it.
        {.offset = alarm0_offset, .name = "ALARM#", .writable = 0xFFFF'FFFF, .count = alarm_count,
         .kept_by_device = true, .view = &Timer::alarm, .on_write = &Timer::alarm_written},
        // Write 1 to disarm.
        {.offset = armed_offset, .name = "ARMED", .access = Access::w1c, .writable = alarm_bits,
         .kept_by_device = true, .view = &Timer::armed, .on_write = &Timer::armed_written},
        {.offset = timerawh_offset, .name = "TIMERAWH", .access = Access::ro, .view = &Timer::count_high},
        {.offset = timerawl_offset, .name = "TIMERAWL", .access = Access::ro, .view = &Timer::count_low},
        {.offset = dbgpause_offset, .name = "DBGPAUSE", .reset = dbgpause_reset, .writable = dbgpause_writable},
        {.offset = pause_offset, .name = "PAUSE", .writable = 1, .kept_by_device = true, .view = &Timer::pause,
         .on_write = &Timer::pause_written},
        // Once set, stays set until the block is reset.
        {.offset = locked_offset, .name = "LOCKED", .writable = 1, .kept_by_device = true, .view = &Timer::locked,
         .on_write = &Timer::locked_written},
        {.offset = source_offset, .name = "SOURCE", .writable = 1, .kept_by_device = true, .view = &Timer::source,
         .on_write = &Timer::source_written},
        // Write 1 to clear.
        {.offset = intr_offset, .name = "INTR", .access = Access::w1c, .writable = alarm_bits,
         .kept_by_device = true, .view = &Timer::raw_interrupts, .on_write = &Timer::raw_interrupts_written},
        {.offset = inte_offset, .name = "INTE", .writable = alarm_bits, .kept_by_device = true,
         .view = &Timer::interrupt_enables, .on_write = &Timer::interrupt_enables_written},
        {.offset = intf_offset, .name = "INTF", .writable = alarm_bits, .kept_by_device = true,
         .view = &Timer::forced_interrupts, .on_write = &Timer::forced_interrupts_written},
        {.offset = ints_offset, .name = "INTS", .access = Access::ro, .view = &Timer::interrupt_status},
    };
    return table;
}

Timer::Timer(DeviceHost &host, EventScheduler &events, InterruptLines &irqs, std::function<TickSchedule()> ticks,
             std::function<std::uint64_t()> clk_sys_hz, std::uint64_t start_count)
    : host_(host),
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

// An alarm's event raises its line only if the line is enabled and low.
void Timer::publish()
{
    const std::uint32_t lines = irq_lines();
    for (unsigned n = 0; n < alarm_count; ++n) {
        const bool rises = irq_rise(n) != never;
        events_.schedule(alarm_events_[n], (armed_ & bit(n)) ? fire_at_[n] : never,
                         rises ? std::optional<unsigned>(first_irq + n) : std::nullopt);
        if ((lines ^ lines_shown_) & bit(n))
            irqs_.set_line(first_irq + n, (lines & bit(n)) != 0);
    }
    lines_shown_ = lines;
}

void Timer::reset_registers()
{
    regs_.reset();
    paused_ = false;
    locked_ = false;
    source_clk_sys_ = false;
    armed_ = intr_ = inte_ = intf_ = 0;
    alarm_.fill(0);
    fire_at_.fill(never);
}

TickSchedule Timer::current_rate() const
{
    if (!source_clk_sys_)
        return ticks_();
    // SOURCE = 1: one count per clk_sys cycle.
    const std::uint64_t hz = clk_sys_hz_();
    TickSchedule s;
    s.running = hz != 0;
    if (s.running) {
        s.period = std::max<Picoseconds>(1, cycles_to_ps(1, hz));
        s.phase = host_.now() + s.period;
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

std::uint64_t Timer::count(Picoseconds now) const
{
    if (!counting() || now <= anchor_time_)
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
    const Picoseconds now = host_.now();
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
    const Picoseconds now = host_.now();
    const std::uint32_t low = static_cast<std::uint32_t>(count(now));
    const std::uint32_t distance = alarm_[n] - low;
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
    if (!(armed_ & inte_ & bit(n)) || (irq_lines() & bit(n)))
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
    update(host_.now());
    return DeclaredRegisters::read(offset);
}

// Alarms due by now, as update() would latch them.
std::uint32_t Timer::due() const
{
    const Picoseconds now = host_.now();
    std::uint32_t due = 0;
    for (unsigned n = 0; n < alarm_count; ++n)
        if ((armed_ & bit(n)) && fire_at_[n] <= now)
            due |= bit(n);
    return due;
}

std::uint32_t Timer::count_low(unsigned) const { return static_cast<std::uint32_t>(count(host_.now())); }
std::uint32_t Timer::count_high(unsigned) const { return static_cast<std::uint32_t>(count(host_.now()) >> 32); }

std::uint32_t Timer::latch_high(unsigned)
{
    regs_.set(timehr_offset, count_high(0));
    return count_low(0);
}

std::uint32_t Timer::alarm(unsigned n) const { return alarm_[n]; }
std::uint32_t Timer::armed(unsigned) const { return armed_ & ~due(); }
std::uint32_t Timer::pause(unsigned) const { return paused_ ? 1u : 0u; }
std::uint32_t Timer::locked(unsigned) const { return locked_ ? 1u : 0u; }
std::uint32_t Timer::source(unsigned) const { return source_clk_sys_ ? 1u : 0u; }
std::uint32_t Timer::raw_interrupts(unsigned) const { return intr_ | due(); }
std::uint32_t Timer::interrupt_enables(unsigned) const { return inte_; }
std::uint32_t Timer::forced_interrupts(unsigned) const { return intf_; }
std::uint32_t Timer::interrupt_status(unsigned) const { return ((intr_ | due()) & inte_) | intf_; }

// The NVIC sees every level the lines pass through: alarms that came due
// before the write (update() tells it), then what the write made of them.
bool Timer::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    update(host_.now());
    const bool modelled = DeclaredRegisters::write(offset, value, mask);
    update(host_.now());
    publish();
    return modelled;
}

void Timer::load_count(const RegisterWrite &w)
{
    if (!locked_)
        anchor(host_.now(), (static_cast<std::uint64_t>(w.bits) << 32) | regs_.value(timelw_offset));
}

void Timer::alarm_written(const RegisterWrite &w)
{
    alarm_[w.index] = w.next;
    armed_ |= bit(w.index);
    arm(w.index);
}

void Timer::armed_written(const RegisterWrite &w) { armed_ = w.next; }

void Timer::pause_written(const RegisterWrite &w)
{
    const bool pause = w.next != 0;
    if (pause != paused_) {
        const std::uint64_t c = count(host_.now());
        paused_ = pause;
        anchor(host_.now(), c);
    }
}

void Timer::locked_written(const RegisterWrite &w)
{
    if (w.bits & 1)
        locked_ = true;
}

void Timer::source_written(const RegisterWrite &w)
{
    const bool clk_sys = w.next != 0;
    if (clk_sys != source_clk_sys_) {
        source_clk_sys_ = clk_sys;
        rate_changed();
    }
}

void Timer::raw_interrupts_written(const RegisterWrite &w) { intr_ = w.next; }
void Timer::interrupt_enables_written(const RegisterWrite &w) { inte_ = w.next; }
void Timer::forced_interrupts_written(const RegisterWrite &w) { intf_ = w.next; }

Picoseconds Timer::next_read_change(std::uint32_t offset)
{
    const Picoseconds now = host_.now();
    switch (offset) {
    case timerawl_offset:
    case timelr_offset:
        return counting() ? first_tick_after(now) : never;
    case timerawh_offset: {
        if (!counting())
            return never;
        const std::uint64_t to_wrap = low_word_span - (count(now) & (low_word_span - 1));
        return time_of_tick(now, to_wrap);
    }
    case armed_offset:
    case intr_offset:
    case ints_offset: {
        const Picoseconds t = next_event();
        return t;
    }
    default: return any_moment;
    }
}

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
