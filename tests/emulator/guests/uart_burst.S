@ Sends a burst of 16 characters on UART0 (GPIO 0) at 115200 8N1 from the
@ 48 MHz ROSC the A3/A4 boot ROM leaves clk_sys on, and computes, touching
@ no register, while they go out; then BKPT #0. The run loop sees the
@ characters end only between the core's code blocks.
#include "entry.inc"
    ldr r0, =0x40010048         @ CLOCKS CLK_PERI_CTRL
    ldr r1, =0x800              @ ENABLE, AUXSRC clk_sys
    str r1, [r0]
    ldr r0, =0x40023000         @ RESETS RESET, atomic clear alias
    ldr r1, =0x04000240         @ UART0 (26), PADS_BANK0 (9), IO_BANK0 (6)
    str r1, [r0]
    ldr r0, =0x40020008         @ RESETS RESET_DONE
released:
    ldr r2, [r0]
    ands r2, r1
    cmp r2, r1
    bne released
    ldr r0, =0x40070000         @ UART0
    movs r1, #26                @ IBRD: 48 MHz / (16 x 115200) = 26.04
    str r1, [r0, #0x24]
    movs r1, #3                 @ FBRD: 0.04 x 64
    str r1, [r0, #0x28]
    movs r1, #0x70              @ LCR_H: WLEN 8 bits, FIFOs on
    str r1, [r0, #0x2C]
    ldr r1, =0x101              @ CR: UARTEN, TXE
    str r1, [r0, #0x30]
    ldr r2, =0x40028004         @ IO_BANK0 GPIO0_CTRL
    movs r1, #2                 @ FUNCSEL UART
    str r1, [r2]
    ldr r2, =0x4003B004         @ PADS_BANK0 GPIO0, atomic clear alias
    ldr r1, =0x180              @ ISO (8), OD (7)
    str r1, [r2]
    movs r3, #16
    movs r1, #'a'
send:
    str r1, [r0]                @ UART0 DR: into the FIFO (32 deep)
    adds r1, #1
    subs r3, #1
    bne send
    ldr r3, =200000             @ about 12 ms of counting at 48 MHz
count:
    subs r3, #1
    bne count
    bkpt #0
