@ Runs TIMER0 from the crystal and waits for 1000 ticks (1 ms when clk_ref
@ is 12 MHz), then stops at a breakpoint. Built with -DSET_REF_DIV it also
@ sets the clk_ref divider to 1; without it, it keeps whatever divider the
@ boot ROM left (5 on A3/A4), as firmware that forgets it would.
#include "entry.inc"
    ldr r0, =0x40023000         @ RESETS RESET, clear alias
    ldr r1, =(1 << 23)          @ TIMER0
    str r1, [r0]
    ldr r0, =0x40048000         @ XOSC
    ldr r1, =0xAA0              @ CTRL: 1-15 MHz range
    str r1, [r0]
    movs r1, #47                @ STARTUP: about 1 ms at 12 MHz
    str r1, [r0, #0x0C]
    ldr r1, =0xFABAA0           @ CTRL: enable
    str r1, [r0]
1:  ldr r1, [r0, #0x04]         @ STATUS
    lsrs r1, r1, #31            @ STABLE
    beq 1b
    ldr r0, =0x40010000         @ CLOCKS
    movs r1, #2                 @ CLK_REF_CTRL.SRC = XOSC
    str r1, [r0, #0x30]
2:  ldr r1, [r0, #0x38]         @ CLK_REF_SELECTED
    cmp r1, #4
    bne 2b
#ifdef SET_REF_DIV
    ldr r1, =0x10000            @ CLK_REF_DIV = 1
    str r1, [r0, #0x34]
#endif
    ldr r0, =0x40108018         @ TICKS TIMER0_CTRL
    movs r1, #0
    str r1, [r0]
    movs r1, #12                @ TIMER0_CYCLES: 12 clk_ref cycles per tick
    str r1, [r0, #4]
    movs r1, #1
    str r1, [r0]
    ldr r0, =0x400B0028         @ TIMER0 TIMERAWL
    ldr r2, =1000
3:  ldr r1, [r0]
    cmp r1, r2
    blo 3b
    bkpt #0
