@ Exercises the XOR/SET/CLR aliases and a narrow store on a pad register,
@ stopping at BKPT #0 when every value read back is right and at BKPT #n at
@ the first wrong one.
#include "entry.inc"
    ldr r0, =0x40023000         @ RESETS RESET, clear alias
    ldr r1, =(1 << 9)           @ PADS_BANK0
    str r1, [r0]
    ldr r0, =0x40038018         @ PADS_BANK0 GPIO5, reset value 0x116
    ldr r1, [r0]
    ldr r2, =0x116
    cmp r1, r2
    bne fail1
    ldr r3, =0x2000             @ SET alias
    movs r1, #0x80
    str r1, [r0, r3]
    ldr r1, [r0]
    ldr r2, =0x196
    cmp r1, r2
    bne fail2
    ldr r3, =0x3000             @ CLR alias
    ldr r1, =0x100
    str r1, [r0, r3]
    ldr r1, [r0]
    ldr r2, =0x096
    cmp r1, r2
    bne fail3
    ldr r3, =0x1000             @ XOR alias
    movs r1, #0x03
    str r1, [r0, r3]
    ldr r1, [r0]
    ldr r2, =0x095
    cmp r1, r2
    bne fail4
    movs r1, #0x48              @ byte store: copied to all four lanes
    strb r1, [r0, #1]
    ldr r1, [r0]
    ldr r2, =0x048              @ 0x48484848 cut to the register's 9 bits
    cmp r1, r2
    bne fail5
    bkpt #0
fail1: bkpt #1
fail2: bkpt #2
fail3: bkpt #3
fail4: bkpt #4
fail5: bkpt #5
