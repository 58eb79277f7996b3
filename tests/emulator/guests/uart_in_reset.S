@ Polls UART0's flags without releasing UART0 from reset first.
#include "entry.inc"
    ldr r0, =0x40070018         @ UART0 FR
    ldr r1, [r0]
    bkpt #0
