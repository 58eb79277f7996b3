// time_us_32, sleep_us and sleep_ms on TIMER0.
//
// Sleeps let the core doze in WFE rather than spin: alarm 0 raises TIMER0's
// IRQ 0, which stays disabled in the NVIC, and SCR.SEVONPEND turns it
// becoming pending into a wake-up event. No handler ever runs. WFE may also
// return for unrelated events (the other core, a latched earlier event), so
// every wait loops on the time itself.

#include "timer.h"

#include <stdint.h>

#include "pico/stdlib.h"
#include "resets.h"
#include "rp2350/m33.h"
#include "rp2350/reg.h"
#include "rp2350/resets.h"
#include "rp2350/ticks.h"
#include "rp2350/timer.h"

void timer_init(void)
{
    reset_and_release(RESETS_BIT_TIMER0);

    // The generator must be stopped while its cycle count changes
    // (RP2350 datasheet §8.5.1).
    reg_write(TICKS_TIMER0_CTRL, 0);
    reg_write(TICKS_TIMER0_CYCLES, TICKS_CYCLES_PER_US_AT_12MHZ);
    reg_write(TICKS_TIMER0_CTRL, TICKS_CTRL_ENABLE);

    reg_write(M33_NVIC_ICER0, IRQ_TIMER0_ALARM0_BIT);
    reg_write(M33_SCR, reg_read(M33_SCR) | M33_SCR_SEVONPEND);
    reg_write(TIMER_INTE, TIMER_ALARM0_BIT);
}

uint32_t time_us_32(void)
{
    return reg_read(TIMER_TIMERAWL);
}

// The raw halves are read independently: retry if the high word moved
// while the low word was read (RP2350 datasheet §12.8.4.1).
static uint64_t time_us_64(void)
{
    uint32_t high = reg_read(TIMER_TIMERAWH);
    for (;;) {
        const uint32_t low = reg_read(TIMER_TIMERAWL);
        const uint32_t high_again = reg_read(TIMER_TIMERAWH);
        if (high_again == high)
            return ((uint64_t)high << 32) | low;
        high = high_again;
    }
}

// The NVIC pending bit must be clear before the next alarm, or the alarm
// could not "become" pending and would wake nobody. INTR goes first: the
// IRQ line stays high while it is set and would pend the IRQ again.
static void clear_alarm_event(void)
{
    reg_write(TIMER_INTR, TIMER_ALARM0_BIT);
    reg_write(M33_NVIC_ICPR0, IRQ_TIMER0_ALARM0_BIT);
}

static void sleep_until(uint64_t target)
{
    while (time_us_64() < target) {
        clear_alarm_event();
        // The alarm compares only the low 32 bits: a target more than one
        // wrap (71 minutes) ahead fires early, and the outer loop re-arms.
        reg_write(TIMER_ALARM0, (uint32_t)target);
        // A target that has passed meanwhile would only match after a full
        // wrap of the counter.
        if (time_us_64() >= target) {
            reg_write(TIMER_ARMED, TIMER_ALARM0_BIT);
            break;
        }
        while (!(reg_read(TIMER_INTR) & TIMER_ALARM0_BIT))
            __asm volatile("wfe");
    }
    clear_alarm_event();
}

void sleep_us(uint64_t us)
{
    const uint64_t now = time_us_64();
    // The counter may be about to tick when it is read, so one more
    // microsecond makes the wait at least `us` long. A wait past the end
    // of time saturates instead of wrapping round to "already due".
    const uint64_t headroom = UINT64_MAX - now;
    const uint64_t target = us < headroom ? now + us + 1 : UINT64_MAX;
    sleep_until(target);
}

void sleep_ms(uint32_t ms)
{
    sleep_us((uint64_t)ms * 1000u);
}
