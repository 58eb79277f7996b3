// UART0: an Arm PL011.
#ifndef VESKAR_RP2350_UART_H
#define VESKAR_RP2350_UART_H

// RP2350 datasheet §2.2.4 (address map), §12.1.8 (registers).
#define UART0_BASE 0x40070000u
#define UART_DR (UART0_BASE + 0x00u)
#define UART_FR (UART0_BASE + 0x18u)
#define UART_IBRD (UART0_BASE + 0x24u)
#define UART_FBRD (UART0_BASE + 0x28u)
#define UART_LCR_H (UART0_BASE + 0x2Cu)
#define UART_CR (UART0_BASE + 0x30u)

// FR: BUSY stays set while the shift register still sends, after TXFE.
#define UART_FR_BUSY (1u << 3)
#define UART_FR_TXFF (1u << 5)
#define UART_FR_TXFE (1u << 7)

// LCR_H: 8 data bits (WLEN = 3, bits 6:5), FIFOs on (FEN, bit 4); no
// parity and one stop bit are the zero settings.
#define UART_LCR_H_WLEN_8 (0x3u << 5)
#define UART_LCR_H_FEN (1u << 4)
// CR: UART, transmitter and receiver on.
#define UART_CR_UARTEN (1u << 0)
#define UART_CR_TXE (1u << 8)
#define UART_CR_RXE (1u << 9)

// 150 MHz / (16 x 115200) = 81.380 = 81 + 24/64 (RP2350 datasheet
// §12.1.3.2.1): 115 207 baud, +0.006 %.
#define UART_IBRD_115200_AT_150MHZ 81u
#define UART_FBRD_115200_AT_150MHZ 24u

#endif
