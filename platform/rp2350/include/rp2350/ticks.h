// TICKS: divides clk_ref down to the timers' 1 us tick.
#ifndef VESKAR_RP2350_TICKS_H
#define VESKAR_RP2350_TICKS_H

// RP2350 datasheet §2.2.4 (address map), §8.5.2 (registers). TICKS has no
// RESETS bit, so it is usable straight away.
#define TICKS_BASE 0x40108000u
#define TICKS_TIMER0_CTRL (TICKS_BASE + 0x18u)
#define TICKS_TIMER0_CYCLES (TICKS_BASE + 0x1Cu)

#define TICKS_CTRL_ENABLE (1u << 0)
// clk_ref cycles per tick: 12 MHz crystal / 12 = 1 MHz.
#define TICKS_CYCLES_PER_US_AT_12MHZ 12u

#endif
