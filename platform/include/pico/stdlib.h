// The platform operations the firmware uses for its console and for time.
// Each backend under platform/ implements them for its own target.
#ifndef VESKAR_PLATFORM_PICO_STDLIB_H
#define VESKAR_PLATFORM_PICO_STDLIB_H

#include <stdbool.h>
#include <stdint.h>

#include "hardware/gpio.h"

#ifdef __cplusplus
extern "C" {
#endif

// Brings up the console (UART0, 115200 8N1); printf and puts then reach it.
bool stdio_init_all(void);

// Block the caller for at least the time asked.
void sleep_ms(uint32_t ms);
void sleep_us(uint64_t us);

// Low 32 bits of a free-running counter that advances once per microsecond.
uint32_t time_us_32(void);

#ifdef __cplusplus
}
#endif

#endif
