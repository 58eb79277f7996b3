// SIO: single-cycle access to the GPIO input, output and output enable.
#ifndef VESKAR_RP2350_SIO_H
#define VESKAR_RP2350_SIO_H

// RP2350 datasheet §2.2.6 (Secure alias), §3.1.11 (registers). SIO has no
// atomic aliases: it has its own SET/CLR registers instead.
#define SIO_BASE 0xD0000000u
#define SIO_GPIO_IN (SIO_BASE + 0x004u)
#define SIO_GPIO_OUT_SET (SIO_BASE + 0x018u)
#define SIO_GPIO_OUT_CLR (SIO_BASE + 0x020u)
#define SIO_GPIO_OE_SET (SIO_BASE + 0x038u)
#define SIO_GPIO_OE_CLR (SIO_BASE + 0x040u)

#endif
