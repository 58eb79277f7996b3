// TIMER0: the 64-bit microsecond counter and its four alarms
// (RP2350 datasheet §12.8). The alarms put their moments on the event
// scheduler and alarm n drives the timer's interrupt output n; the chip
// connects the outputs to the NVIC.
#pragma once

#include <array>
#include <functional>

#include "emulator/bus/register_table.h"
#include "emulator/time/event_scheduler.h"
#include "emulator/time/interrupt_outputs.h"
#include "emulator/devices/resets.h"
#include "emulator/devices/ticks.h"

namespace veskar::emu {

// TIMER0's registers, by offset (RP2350 datasheet §12.8.5).
namespace timer_reg {
enum Offset : std::uint32_t {
    timehw = 0x00,
    timelw = 0x04,
    timehr = 0x08,
    timelr = 0x0C,
    alarm0 = 0x10, // ALARM0-3, 4 bytes apart
    armed = 0x20,
    timerawh = 0x24,
    timerawl = 0x28,
    dbgpause = 0x2C,
    pause = 0x30,
    locked = 0x34,
    source = 0x38,
    intr = 0x3C,
    inte = 0x40,
    intf = 0x44,
    ints = 0x48,
};
} // namespace timer_reg

// Larger than the other devices: the 64-bit counter's latched reads, the
// tick-or-clock rate, four alarms with their events and the interrupt
// registers are one register file that the datasheet specifies together.
class Timer final : public DeclaredRegisters<Timer> {
public:
    static constexpr unsigned alarm_count = 4;

    // Alarm n drives `irqs` output n.
    Timer(DeviceContext &context, EventScheduler &events, InterruptOutputs irqs, std::function<TickSchedule()> ticks,
          std::function<std::uint64_t()> clk_sys_hz, std::uint64_t start_count);

    // The tick schedule or clk_sys changed: keep the count, change the rate.
    void rate_changed();

    // Alarms that have come due by now latch their interrupt.
    void update(Picoseconds now);
    // The interrupt outputs: bit n is alarm n's (TIMER0_IRQ_n).
    std::uint32_t irq_lines() const;
    // When alarm n will raise its interrupt line, or `never`.
    Picoseconds irq_rise(unsigned n) const;
    // The earliest time anything in the timer changes by itself.
    Picoseconds next_event() const;
    std::uint64_t count(Picoseconds now) const;

    static std::span<const Register<Timer>> register_table();
    std::string_view name() const override { return "TIMER0"; }
    std::optional<std::uint32_t> read(std::uint32_t offset) override;
    bool write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask) override;

    void enter_reset(Picoseconds now) override;
    void leave_reset(Picoseconds now) override;

private:
    void reset_registers();
    std::uint32_t due() const;
    std::uint32_t count_low(unsigned) const;
    std::uint32_t count_high(unsigned) const;
    std::uint32_t latch_high(unsigned);
    std::uint32_t armed(unsigned) const;
    std::uint32_t raw_interrupts(unsigned) const;
    std::uint32_t interrupt_status(unsigned) const;
    Picoseconds next_tick(unsigned) const;
    Picoseconds next_high_word(unsigned) const;
    Picoseconds next_alarm(unsigned) const;
    void load_count(const RegisterWrite &w);
    void alarm_written(const RegisterWrite &w);
    void armed_written(const RegisterWrite &w);
    void pause_written(const RegisterWrite &w);
    bool lock_open(const RegisterWrite &w);
    void source_written(const RegisterWrite &w);
    void raw_interrupts_written(const RegisterWrite &w);
    bool counting() const { return counting(paused()); }
    bool counting(bool paused) const { return !in_reset_ && !paused && rate_.running; }
    bool paused() const;
    std::uint64_t count(Picoseconds now, bool counting) const;
    TickSchedule current_rate() const;
    void anchor(Picoseconds now, std::uint64_t count);
    Picoseconds first_tick_after(Picoseconds t) const;
    Picoseconds time_of_tick(Picoseconds after, std::uint64_t n) const;
    void arm(unsigned alarm);
    // Tells the scheduler and the NVIC what the alarms and lines are now.
    void publish();

    DeviceContext &context_;
    std::function<TickSchedule()> ticks_;
    std::function<std::uint64_t()> clk_sys_hz_;
    std::uint64_t start_count_;
    EventScheduler &events_;
    InterruptOutputs irqs_;
    std::array<EventScheduler::Source, alarm_count> alarm_events_{};
    std::uint32_t lines_shown_ = 0; // as the NVIC last saw them

    // ALARMn, PAUSE, LOCKED, SOURCE, INTE and INTF are the table's; the alarm logic
    // keeps what changes by itself as time passes.
    bool in_reset_ = true;
    TickSchedule rate_{};
    Picoseconds anchor_time_ = 0;
    std::uint64_t anchor_count_ = 0;

    std::array<Picoseconds, alarm_count> fire_at_{};
    std::uint32_t armed_ = 0;
    std::uint32_t intr_ = 0;
};

} // namespace veskar::emu
