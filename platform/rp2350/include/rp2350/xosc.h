// XOSC: the crystal oscillator (12 MHz on a Pico 2).
#ifndef VESKAR_RP2350_XOSC_H
#define VESKAR_RP2350_XOSC_H

// RP2350 datasheet §2.2.4 (address map), §8.2.8 (registers).
#define XOSC_BASE 0x40048000u
#define XOSC_CTRL (XOSC_BASE + 0x00u)
#define XOSC_STATUS (XOSC_BASE + 0x04u)
#define XOSC_STARTUP (XOSC_BASE + 0x0Cu)

// CTRL.FREQ_RANGE (bits 11:0) for a 1-15 MHz crystal; CTRL.ENABLE (bits
// 23:12) only acts on its two magic codes.
#define XOSC_CTRL_FREQ_RANGE_1_15MHZ 0xAA0u
#define XOSC_CTRL_ENABLE_MAGIC (0xFABu << 12)
#define XOSC_STATUS_STABLE (1u << 31)

// STARTUP.DELAY counts 256 crystal periods: 47 of them at 12 MHz are just
// over 1 ms (RP2350 datasheet §8.2.4). Six times that leaves the crystal
// a comfortable margin to settle before clk_ref depends on it.
#define XOSC_STARTUP_DELAY_1MS_AT_12MHZ 47u
#define XOSC_STARTUP_DELAY (6u * XOSC_STARTUP_DELAY_1MS_AT_12MHZ)

#endif
