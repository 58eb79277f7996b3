// PADS_BANK0: electrical settings of the bank-0 GPIO pads.
#ifndef VESKAR_RP2350_PADS_BANK0_H
#define VESKAR_RP2350_PADS_BANK0_H

// RP2350 datasheet §2.2.4 (address map), §9.11.3 (registers).
#define PADS_BANK0_BASE 0x40038000u
#define PADS_BANK0_GPIO(n) (PADS_BANK0_BASE + 4u + 4u * (n))

#define PADS_PDE (1u << 2) // pull-down enable
#define PADS_PUE (1u << 3) // pull-up enable
#define PADS_IE (1u << 6)  // input enable (resets to 0)
#define PADS_OD (1u << 7)  // output disable
// Pads come out of power-up isolated: they hold their reset state until
// software clears ISO (RP2350 datasheet §9.7).
#define PADS_ISO (1u << 8)

#endif
