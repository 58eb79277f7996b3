@ One of three accesses the memory map refuses, chosen with -D: a store to
@ flash (read-only), a branch into the peripheral region (execute-never), a
@ branch into the system region (execute-never). Each faults before the
@ breakpoint.
#include "entry.inc"
#if defined(STORE_TO_FLASH)
    ldr r0, =0x10001000
    movs r1, #0
    str r1, [r0]
#elif defined(FETCH_FROM_PERIPHERAL)
    ldr r0, =0x400A0001
    bx r0
#elif defined(FETCH_FROM_SYSTEM)
    ldr r0, =0xE0001001
    bx r0
#endif
    bkpt #0
