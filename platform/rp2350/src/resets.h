// Taking peripheral blocks through reset before their first use.
#ifndef VESKAR_RP2350_SRC_RESETS_H
#define VESKAR_RP2350_SRC_RESETS_H

#include <stdint.h>

// Puts the blocks in `bits` (RESETS_BIT_*) into reset, releases them and
// waits until they report ready, so they start from their reset values
// whatever the boot ROM left behind.
void reset_and_release(uint32_t bits);

#endif
