// The vector table, first in flash: the boot ROM takes the initial stack
// pointer and the reset handler from its first two words (RP2350 datasheet
// §5.9.5.1).
//
// The program enables no interrupt, so every other entry is a fault or a
// surprise. Each stops on a breakpoint of its own, where a debugger shows
// which one it was, and never returns; nothing is printed, since the
// console may be the very thing that failed.

#include <stdint.h>

#include "memory_layout.h"
#include "startup.h"

// 16 system exceptions + 52 external interrupts (RP2350 datasheet §3.2).
#define SYSTEM_VECTORS 16
#define IRQ_VECTORS 52

#define STOP_HANDLER(name, code)                      \
    __attribute__((noreturn)) static void name(void) \
    {                                                \
        for (;;)                                     \
            __asm volatile("bkpt #" #code);          \
    }

STOP_HANDLER(nmi_handler, 1)
STOP_HANDLER(hard_fault_handler, 2)
STOP_HANDLER(mem_manage_handler, 3)
STOP_HANDLER(bus_fault_handler, 4)
// Also where a stack overflow (MSPLIM) lands.
STOP_HANDLER(usage_fault_handler, 5)
STOP_HANDLER(secure_fault_handler, 6)
STOP_HANDLER(unexpected_exception_handler, 7)
STOP_HANDLER(unexpected_irq_handler, 8)

typedef void (*vector)(void);

#define IRQ_ENTRIES_8                                                          \
    unexpected_irq_handler, unexpected_irq_handler, unexpected_irq_handler,     \
        unexpected_irq_handler, unexpected_irq_handler, unexpected_irq_handler, \
        unexpected_irq_handler, unexpected_irq_handler

__attribute__((section(".vectors"), used)) const vector vector_table[SYSTEM_VECTORS + IRQ_VECTORS] = {
    (vector)__stack_top,
    reset_handler,
    nmi_handler,
    hard_fault_handler,
    mem_manage_handler,
    bus_fault_handler,
    usage_fault_handler,
    secure_fault_handler,
    0, // reserved
    0,
    0,
    unexpected_exception_handler, // SVCall
    unexpected_exception_handler, // DebugMonitor
    0,                            // reserved
    unexpected_exception_handler, // PendSV
    unexpected_exception_handler, // SysTick
    IRQ_ENTRIES_8, IRQ_ENTRIES_8, IRQ_ENTRIES_8, IRQ_ENTRIES_8, IRQ_ENTRIES_8, IRQ_ENTRIES_8,
    unexpected_irq_handler, unexpected_irq_handler, unexpected_irq_handler, unexpected_irq_handler,
};

_Static_assert(sizeof vector_table == 0x110, "68 words: the table the ROM and the binary-info scan expect");
