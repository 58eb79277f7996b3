@ Enables TIMER0's alarm 0 interrupt in the timer and the NVIC, arms the
@ alarm 50 000 clk_sys cycles ahead and counts, touching no register, until
@ long after: the alarm's interrupt would be taken (exception entry is not
@ modelled), and the run stops on it inside the counting loop. The loop is
@ four code blocks, each branching to the next.
#include "entry.inc"
    ldr r0, =0x40023000         @ RESETS RESET, atomic clear alias
    ldr r1, =(1 << 23)          @ TIMER0
    str r1, [r0]
    ldr r0, =0x40020008         @ RESETS RESET_DONE
released:
    ldr r2, [r0]
    ands r2, r1
    beq released
    ldr r0, =0x400B0000         @ TIMER0
    movs r1, #1
    str r1, [r0, #0x38]         @ SOURCE: clk_sys
    str r1, [r0, #0x40]         @ INTE: alarm 0
    ldr r2, =0xE000E100         @ NVIC ISER0
    str r1, [r2]                @ TIMER0_IRQ_0
    ldr r1, [r0, #0x28]         @ TIMERAWL
    ldr r2, =50000
    adds r1, r2
    str r1, [r0, #0x10]         @ ALARM0
    ldr r3, =2000000
count:
    subs r3, #1
    b 1f
1:  nop
    b 2f
2:  nop
    b 3f
3:  bne count
    bkpt #0
