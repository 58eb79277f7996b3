@ Sets the stack limit 256 bytes below the top and pushes until it is crossed.
#include "entry.inc"
    ldr r0, =0x20081F00
    msr msplim, r0
1:  push {r0-r7}
    b 1b
