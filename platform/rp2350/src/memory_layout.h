// Addresses the linker script (memmap.ld) defines for start-up code.
#ifndef VESKAR_RP2350_SRC_MEMORY_LAYOUT_H
#define VESKAR_RP2350_SRC_MEMORY_LAYOUT_H

#include <stdint.h>

extern uint32_t __stack_top[];   // initial SP: top of SCRATCH_Y
extern uint32_t __stack_limit[]; // bottom of SCRATCH_Y, for MSPLIM
extern uint32_t __data_start[];
extern uint32_t __data_end[];
extern const uint32_t __data_load[]; // flash copy of .data
extern uint32_t __bss_start[];
extern uint32_t __bss_end[];
extern const uint8_t __flash_binary_end[];

typedef void (*init_function)(void);
extern const init_function __preinit_array_start[];
extern const init_function __preinit_array_end[];
extern const init_function __init_array_start[];
extern const init_function __init_array_end[];

#endif
