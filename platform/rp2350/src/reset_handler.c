// From the boot ROM's jump to main: memory, FPU, clocks, time base, then
// the static constructors.

#include <stdint.h>

#include "clocks.h"
#include "memory_layout.h"
#include "resets.h"
#include "rp2350/m33.h"
#include "rp2350/reg.h"
#include "rp2350/resets.h"
#include "startup.h"
#include "timer.h"

int main(void);

// The first FP instruction must not execute before the coprocessor access
// is visible, hence the barriers.
static void enable_fpu(void)
{
    reg_write(M33_CPACR, reg_read(M33_CPACR) | M33_CPACR_CP10_CP11_FULL);
    __asm volatile("dsb\n\tisb" ::: "memory");
}

static void init_memory(void)
{
    const uint32_t *source = __data_load;
    for (uint32_t *word = __data_start; word < __data_end; ++word)
        *word = *source++;
    for (uint32_t *word = __bss_start; word < __bss_end; ++word)
        *word = 0;
}

static void run_constructors(void)
{
    for (const init_function *f = __preinit_array_start; f < __preinit_array_end; ++f)
        (*f)();
    for (const init_function *f = __init_array_start; f < __init_array_end; ++f)
        (*f)();
}

void reset_handler(void)
{
    // The ROM leaves the stack limit at 0; with it at the bottom of
    // SCRATCH_Y an overflow faults instead of overwriting .bss.
    __asm volatile("msr msplim, %0" : : "r"(__stack_limit));
    enable_fpu();
    init_memory();
    clocks_init();
    // The GPIO blocks come up together, whichever of console and sensor
    // touches a pin first.
    reset_and_release(RESETS_BIT_IO_BANK0 | RESETS_BIT_PADS_BANK0);
    timer_init();
    run_constructors();
    main();
    // main never returns; if it did, stop where a debugger can see it.
    for (;;)
        __asm volatile("bkpt #0");
}
