// RESETS: holds peripheral blocks in reset until software releases them.
#ifndef VESKAR_RP2350_RESETS_H
#define VESKAR_RP2350_RESETS_H

// RP2350 datasheet §2.2.4 (address map), §7.5.3 (registers).
#define RESETS_BASE 0x40020000u
#define RESETS_RESET (RESETS_BASE + 0x00u)
#define RESETS_RESET_DONE (RESETS_BASE + 0x08u)

// Bit positions shared by RESET and RESET_DONE (RP2350 datasheet §7.5.3).
// IO_QSPI (7) and PADS_QSPI (10) are deliberately absent: the program runs
// from flash through them.
#define RESETS_BIT_IO_BANK0 (1u << 6)
#define RESETS_BIT_PADS_BANK0 (1u << 9)
#define RESETS_BIT_PLL_SYS (1u << 14)
#define RESETS_BIT_TIMER0 (1u << 23)
#define RESETS_BIT_UART0 (1u << 26)

#endif
