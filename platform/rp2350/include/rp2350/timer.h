// TIMER0: the 64-bit microsecond counter and its alarms.
#ifndef VESKAR_RP2350_TIMER_H
#define VESKAR_RP2350_TIMER_H

// RP2350 datasheet §2.2.4 (address map), §12.8.5 (registers).
#define TIMER0_BASE 0x400B0000u
#define TIMER_ALARM0 (TIMER0_BASE + 0x10u)
#define TIMER_ARMED (TIMER0_BASE + 0x20u)
// The raw halves do not latch each other: reading one has no side effect.
#define TIMER_TIMERAWH (TIMER0_BASE + 0x24u)
#define TIMER_TIMERAWL (TIMER0_BASE + 0x28u)
#define TIMER_INTR (TIMER0_BASE + 0x3Cu)
#define TIMER_INTE (TIMER0_BASE + 0x40u)

// Alarm 0 owns bit 0 of ARMED, INTR and INTE.
#define TIMER_ALARM0_BIT (1u << 0)

#endif
