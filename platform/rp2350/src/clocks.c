// The boot ROM enters the image on the ring oscillator, and what exactly it
// leaves behind depends on the chip stepping: A2 runs clk_sys from clk_ref,
// A3/A4 run it through the aux mux with clk_ref divided by 5. So nothing is
// assumed: every mux and divider this program depends on is written here.

#include "clocks.h"

#include "resets.h"
#include "rp2350/clocks.h"
#include "rp2350/pll.h"
#include "rp2350/reg.h"
#include "rp2350/resets.h"
#include "rp2350/xosc.h"

static void wait_for_value(uintptr_t addr, uint32_t value)
{
    while (reg_read(addr) != value) {
    }
}

static void start_crystal(void)
{
    reg_write(XOSC_CTRL, XOSC_CTRL_FREQ_RANGE_1_15MHZ);
    reg_write(XOSC_STARTUP, XOSC_STARTUP_DELAY);
    reg_write(XOSC_CTRL, XOSC_CTRL_ENABLE_MAGIC | XOSC_CTRL_FREQ_RANGE_1_15MHZ);
    while (!(reg_read(XOSC_STATUS) & XOSC_STATUS_STABLE)) {
    }
}

// The aux muxes are not glitchless: nothing may run through them while
// their selection or the PLL behind them changes (RP2350 datasheet §8.1.3.2).
static void park_on_ring_oscillator(void)
{
    reg_clear_bits(CLK_SYS_CTRL, CLK_SYS_CTRL_SRC_AUX);
    wait_for_value(CLK_SYS_SELECTED, CLK_SYS_SELECTED_CLK_REF);
    reg_clear_bits(CLK_REF_CTRL, CLK_REF_CTRL_SRC_MASK);
    wait_for_value(CLK_REF_SELECTED, CLK_REF_SELECTED_ROSC);
}

// RP2350 datasheet §8.6.4: program the dividers, power the VCO, wait for
// lock, and only then power the post dividers.
static void start_pll_sys(void)
{
    reset_and_release(RESETS_BIT_PLL_SYS);
    reg_write(PLL_CS, PLL_SYS_REFDIV);
    reg_write(PLL_FBDIV_INT, PLL_SYS_FBDIV);
    reg_clear_bits(PLL_PWR, PLL_PWR_PD | PLL_PWR_VCOPD);
    while (!(reg_read(PLL_CS) & PLL_CS_LOCK)) {
    }
    reg_write(PLL_PRIM, (PLL_SYS_POSTDIV1 << PLL_PRIM_POSTDIV1_SHIFT) |
                            (PLL_SYS_POSTDIV2 << PLL_PRIM_POSTDIV2_SHIFT));
    reg_clear_bits(PLL_PWR, PLL_PWR_POSTDIVPD);
}

// The divider only ever falls here (A3/A4 leave it at 5), so the source
// switches first (RP2350 datasheet §8.1.6.1). The timers' microsecond tick
// is counted in clk_ref cycles, so this divider must really be 1.
static void clk_ref_from_crystal(void)
{
    reg_write(CLK_REF_CTRL, CLK_REF_CTRL_SRC_XOSC);
    wait_for_value(CLK_REF_SELECTED, CLK_REF_SELECTED_XOSC);
    reg_write(CLK_REF_DIV, CLK_DIV_BY_1);
}

// clk_sys is still on clk_ref (parked above), so the aux selection may
// change; the divider is set while the clock is only 12 MHz.
static void clk_sys_from_pll(void)
{
    reg_write(CLK_SYS_CTRL, CLK_SYS_CTRL_AUXSRC_PLL_SYS);
    reg_write(CLK_SYS_DIV, CLK_DIV_BY_1);
    reg_set_bits(CLK_SYS_CTRL, CLK_SYS_CTRL_SRC_AUX);
    wait_for_value(CLK_SYS_SELECTED, CLK_SYS_SELECTED_AUX);
}

// clk_peri has no glitchless mux: stop it, and let it come to rest, before
// its source changes.
static void clk_peri_from_clk_sys(void)
{
    reg_clear_bits(CLK_PERI_CTRL, CLK_PERI_CTRL_ENABLE);
    while (reg_read(CLK_PERI_CTRL) & CLK_PERI_CTRL_ENABLED) {
    }
    reg_write(CLK_PERI_DIV, CLK_DIV_BY_1);
    reg_write(CLK_PERI_CTRL, CLK_PERI_CTRL_AUXSRC_CLK_SYS | CLK_PERI_CTRL_ENABLE);
}

void clocks_init(void)
{
    // A resuscitation event would drag clk_sys back to clk_ref mid-switch.
    reg_write(CLK_SYS_RESUS_CTRL, 0);
    start_crystal();
    park_on_ring_oscillator();
    start_pll_sys();
    clk_ref_from_crystal();
    clk_sys_from_pll();
    clk_peri_from_clk_sys();
}
