// PLL_SYS: multiplies the crystal up for clk_sys.
#ifndef VESKAR_RP2350_PLL_H
#define VESKAR_RP2350_PLL_H

// RP2350 datasheet §2.2.4 (address map), §8.6.5 (registers).
#define PLL_SYS_BASE 0x40050000u
#define PLL_CS (PLL_SYS_BASE + 0x00u)
#define PLL_PWR (PLL_SYS_BASE + 0x04u)
#define PLL_FBDIV_INT (PLL_SYS_BASE + 0x08u)
#define PLL_PRIM (PLL_SYS_BASE + 0x0Cu)

#define PLL_CS_LOCK (1u << 31)
// PWR power-down bits: the whole PLL, the post dividers, the VCO.
#define PLL_PWR_PD (1u << 0)
#define PLL_PWR_POSTDIVPD (1u << 3)
#define PLL_PWR_VCOPD (1u << 5)
#define PLL_PRIM_POSTDIV1_SHIFT 16
#define PLL_PRIM_POSTDIV2_SHIFT 12

// 12 MHz / 1 x 125 = 1500 MHz VCO (inside 750-1600 MHz), then / 5 / 2 =
// 150 MHz (RP2350 datasheet §8.6.3, §8.6.4).
#define PLL_SYS_REFDIV 1u
#define PLL_SYS_FBDIV 125u
#define PLL_SYS_POSTDIV1 5u
#define PLL_SYS_POSTDIV2 2u

#endif
