// IO_BANK0: the function multiplexer of the bank-0 GPIOs.
#ifndef VESKAR_RP2350_IO_BANK0_H
#define VESKAR_RP2350_IO_BANK0_H

// RP2350 datasheet §2.2.4 (address map), §9.11.1 (registers).
#define IO_BANK0_BASE 0x40028000u
// GPIOn_CTRL sits at 8n + 4, after GPIOn_STATUS.
#define IO_BANK0_GPIO_CTRL(n) (IO_BANK0_BASE + 8u * (n) + 4u)

// CTRL.FUNCSEL (bits 4:0). Writing only a FUNCSEL value also sets every
// override field back to 0, "normal" (RP2350 datasheet §9.4).
#define GPIO_FUNC_UART 2u
#define GPIO_FUNC_SIO 5u

#endif
