@ A loop of known instruction classes, run ITERATIONS times at the clock the
@ boot ROM leaves, then BKPT #0. Two builds with different ITERATIONS differ
@ in time by exactly the extra iterations' cost. With CALL each iteration
@ also calls a leaf function that returns by POP {r4, pc}.
#include "entry.inc"
    ldr r0, =ITERATIONS
    ldr r5, =0x20000000         @ SRAM
    ldr r6, =0xD0000000         @ SIO CPUID
    ldr r7, =0x40020000         @ RESETS RESET, on APB
    movs r3, #3
loop:
    ldr r4, [r5]                @ SRAM load
    str r4, [r5]                @ SRAM store
    ldr r4, [r6]                @ SIO load
    ldr r4, [r7]                @ APB load
    str r4, [r7]                @ APB store (the same value: nothing changes)
    muls r4, r4, r4             @ multiply
    udiv r4, r4, r3             @ divide
    push {r4-r7}
    pop {r4-r7}
#ifdef CALL
    bl leaf                     @ a call and a return by POP {..., pc}
#endif
    subs r0, #1
    bne loop                    @ taken but the last time
    bkpt #0
#ifdef CALL
leaf:
    push {r4, lr}
    pop {r4, pc}
#endif
