@ Reads a register block nothing models, then stops at a breakpoint.
#include "entry.inc"
    ldr r0, =0x400A0000
    ldr r1, [r0]
    bkpt #0
