@ Executes one floating-point instruction. Built with -DENABLE_FPU it first
@ grants CP10/CP11 full access in CPACR, as start-up code must.
#include "entry.inc"
#ifdef ENABLE_FPU
    ldr r0, =0xE000ED88         @ CPACR
    ldr r1, [r0]
    orr r1, r1, #(0xF << 20)
    str r1, [r0]
    dsb
    isb
#endif
    b 1f                        @ the FP instruction starts a block of its own
1:  vmov s0, r0
    bkpt #0
