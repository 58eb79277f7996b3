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
// Register names for messages.
constexpr RegisterName register_names[] = {
    {timehw_offset, "TIMEHW"},
    {timelw_offset, "TIMELW"},
    {timehr_offset, "TIMEHR"},
    {timelr_offset, "TIMELR"},
    {alarm0_offset, "ALARM0"},
    {alarm0_offset + 4, "ALARM1"},
    {alarm0_offset + 8, "ALARM2"},
    {alarm0_offset + 12, "ALARM3"},
    {armed_offset, "ARMED"},
    {timerawh_offset, "TIMERAWH"},
    {timerawl_offset, "TIMERAWL"},
    {dbgpause_offset, "DBGPAUSE"},
    {pause_offset, "PAUSE"},
    {locked_offset, "LOCKED"},
    {source_offset, "SOURCE"},
    {intr_offset, "INTR"},
    {inte_offset, "INTE"},
    {intf_offset, "INTF"},
    {ints_offset, "INTS"},
};
} // namespace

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
    paused_ = false;
    locked_ = false;
    source_clk_sys_ = false;
    dbgpause_ = dbgpause_reset;
    armed_ = intr_ = inte_ = intf_ = 0;
    alarm_.fill(0);
    fire_at_.fill(never);
    written_low_ = latched_high_ = 0;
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
    const Picoseconds now = host_.now();
    update(now);
    if (offset == timelr_offset)
        latched_high_ = static_cast<std::uint32_t>(count(now) >> 32);
    return peek(offset);
}

std::optional<std::uint32_t> Timer::peek(std::uint32_t offset) const
{
    const Picoseconds now = host_.now();
    const std::uint64_t value = count(now);
    // Alarms due by now, as update() would latch them.
    std::uint32_t due = 0;
    for (unsigned n = 0; n < alarm_count; ++n)
        if ((armed_ & bit(n)) && fire_at_[n] <= now)
            due |= bit(n);
    const std::uint32_t armed = armed_ & ~due, intr = intr_ | due;
    switch (offset) {
    case timehr_offset: return latched_high_;
    case timelr_offset: return static_cast<std::uint32_t>(value);
    case timerawh_offset: return static_cast<std::uint32_t>(value >> 32);
    case timerawl_offset: return static_cast<std::uint32_t>(value);
    case armed_offset: return armed;
    case dbgpause_offset: return dbgpause_;
    case pause_offset: return paused_ ? 1u : 0u;
    case locked_offset: return locked_ ? 1u : 0u;
    case source_offset: return source_clk_sys_ ? 1u : 0u;
    case intr_offset: return intr;
    case inte_offset: return inte_;
    case intf_offset: return intf_;
    case ints_offset: return (intr & inte_) | intf_;
    default:
        if (offset >= alarm0_offset && offset < alarm0_offset + 4 * alarm_count && offset % 4 == 0)
            return alarm_[(offset - alarm0_offset) / 4];
        return std::nullopt; // TIMEHW/TIMELW are write-only
    }
}

// The NVIC sees every level the lines pass through: alarms that came due
// before the write (update() tells it), then what the write made of them.
bool Timer::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    update(host_.now());
    const bool modelled = write_register(offset, value, mask);
    update(host_.now());
    publish();
    return modelled;
}

bool Timer::write_register(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    const Picoseconds now = host_.now();
    update(now);
    const std::uint32_t bits = value & mask;
    switch (offset) {
    case timelw_offset: written_low_ = masked_update(written_low_, value, mask, 0xFFFF'FFFF); return true;
    case timehw_offset:
        // Writing the high word loads the whole count (low word written first).
        if (!locked_)
            anchor(now, (static_cast<std::uint64_t>(masked_update(0, value, mask, 0xFFFF'FFFF)) << 32) | written_low_);
        return true;
    case armed_offset:
        armed_ &= ~(bits & alarm_bits); // write 1 to disarm
        return true;
    case dbgpause_offset: dbgpause_ = masked_update(dbgpause_, value, mask, dbgpause_writable); return true;
    case pause_offset: {
        const bool pause = (masked_update(paused_, value, mask, 1) & 1) != 0;
        if (pause != paused_) {
            const std::uint64_t c = count(now);
            paused_ = pause;
            anchor(now, c);
        }
        return true;
    }
    case locked_offset:
        if (bits & 1)
            locked_ = true; // stays locked until the block is reset
        return true;
    case source_offset: {
        const bool clk_sys = (masked_update(source_clk_sys_, value, mask, 1) & 1) != 0;
        if (clk_sys != source_clk_sys_) {
            source_clk_sys_ = clk_sys;
            rate_changed();
        }
        return true;
    }
    case intr_offset: intr_ &= ~(bits & alarm_bits); return true; // write 1 to clear
    case inte_offset: inte_ = masked_update(inte_, value, mask, alarm_bits); return true;
    case intf_offset: intf_ = masked_update(intf_, value, mask, alarm_bits); return true;
    case timehr_offset:
    case timelr_offset:
    case timerawh_offset:
    case timerawl_offset:
    case ints_offset: return true; // read-only
    default:
        if (offset >= alarm0_offset && offset < alarm0_offset + 4 * alarm_count && offset % 4 == 0) {
            const unsigned n = (offset - alarm0_offset) / 4;
            alarm_[n] = masked_update(alarm_[n], value, mask, 0xFFFF'FFFF);
            armed_ |= bit(n); // writing an alarm arms it
            arm(n);
            return true;
        }
        return false;
    }
}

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

std::span<const RegisterName> Timer::registers() const { return register_names; }

} // namespace veskar::emu
