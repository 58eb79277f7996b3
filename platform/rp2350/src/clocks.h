// Clock bring-up: crystal -> PLL_SYS -> clk_sys = clk_peri = 150 MHz.
#ifndef VESKAR_RP2350_SRC_CLOCKS_H
#define VESKAR_RP2350_SRC_CLOCKS_H

// clk_ref = 12 MHz crystal, clk_sys = clk_peri = 150 MHz from PLL_SYS.
// Must run before any peripheral whose timing depends on a clock.
void clocks_init(void);

#endif
