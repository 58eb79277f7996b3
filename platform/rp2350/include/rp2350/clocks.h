// CLOCKS: the clock generators and their source multiplexers.
#ifndef VESKAR_RP2350_CLOCKS_H
#define VESKAR_RP2350_CLOCKS_H

// RP2350 datasheet §2.2.4 (address map), §8.1.7 (registers).
#define CLOCKS_BASE 0x40010000u

#define CLK_REF_CTRL (CLOCKS_BASE + 0x30u)
#define CLK_REF_DIV (CLOCKS_BASE + 0x34u)
#define CLK_REF_SELECTED (CLOCKS_BASE + 0x38u)
#define CLK_SYS_CTRL (CLOCKS_BASE + 0x3Cu)
#define CLK_SYS_DIV (CLOCKS_BASE + 0x40u)
#define CLK_SYS_SELECTED (CLOCKS_BASE + 0x44u)
#define CLK_PERI_CTRL (CLOCKS_BASE + 0x48u)
#define CLK_PERI_DIV (CLOCKS_BASE + 0x4Cu)
#define CLK_SYS_RESUS_CTRL (CLOCKS_BASE + 0x84u)

// CLK_REF_CTRL.SRC, bits 1:0 (glitchless mux).
#define CLK_REF_CTRL_SRC_MASK 0x3u
#define CLK_REF_CTRL_SRC_ROSC 0x0u
#define CLK_REF_CTRL_SRC_XOSC 0x2u
// CLK_REF_SELECTED is one-hot in the SRC number.
#define CLK_REF_SELECTED_ROSC (1u << CLK_REF_CTRL_SRC_ROSC)
#define CLK_REF_SELECTED_XOSC (1u << CLK_REF_CTRL_SRC_XOSC)

// CLK_SYS_CTRL: SRC bit 0 (0 clk_ref, 1 aux), AUXSRC bits 7:5 (0 PLL_SYS).
#define CLK_SYS_CTRL_SRC_AUX 0x1u
#define CLK_SYS_CTRL_AUXSRC_PLL_SYS (0x0u << 5)
#define CLK_SYS_SELECTED_CLK_REF 0x1u
#define CLK_SYS_SELECTED_AUX 0x2u

// CLK_PERI_CTRL: AUXSRC bits 7:5 (0 clk_sys), ENABLE bit 11, ENABLED bit 28.
#define CLK_PERI_CTRL_AUXSRC_CLK_SYS (0x0u << 5)
#define CLK_PERI_CTRL_ENABLE (1u << 11)
#define CLK_PERI_CTRL_ENABLED (1u << 28)

// Every divider used here is 1: INT in bits 31:16 (clk_sys: 16.16 fixed
// point; clk_ref and clk_peri: integer only at bit 16).
#define CLK_DIV_BY_1 0x00010000u

#endif
