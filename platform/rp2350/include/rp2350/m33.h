// Cortex-M33 system registers used by start-up and by the sleeping waits.
#ifndef VESKAR_RP2350_M33_H
#define VESKAR_RP2350_M33_H

// RP2350 datasheet §3.7.5 (Cortex-M33 registers, Secure PPB).
#define M33_NVIC_ICER0 0xE000E180u
#define M33_NVIC_ICPR0 0xE000E280u
#define M33_SCR 0xE000ED10u
#define M33_CPACR 0xE000ED88u

// TIMER0 alarm 0 is IRQ 0 (RP2350 datasheet §3.2).
#define IRQ_TIMER0_ALARM0_BIT (1u << 0)

// SCR.SEVONPEND: an interrupt becoming pending wakes WFE even while the
// NVIC keeps it disabled.
#define M33_SCR_SEVONPEND (1u << 4)

// CPACR: full access for CP10 and CP11, the single-precision FPU. Both
// fields are written alike, as the architecture requires.
#define M33_CPACR_CP10_CP11_FULL (0xFu << 20)

#endif
