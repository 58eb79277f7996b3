// The microsecond time base.
#ifndef VESKAR_RP2350_SRC_TIMER_H
#define VESKAR_RP2350_SRC_TIMER_H

// Starts TIMER0 counting microseconds and prepares the sleeping waits.
// Needs clk_ref on the 12 MHz crystal (clocks_init).
void timer_init(void);

#endif
