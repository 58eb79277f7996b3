// Hands a bank-0 pin to one peripheral function.
#ifndef VESKAR_RP2350_SRC_GPIO_FUNCTION_H
#define VESKAR_RP2350_SRC_GPIO_FUNCTION_H

#include "rp2350/io_bank0.h"

// Input on, output not disabled, `function` (GPIO_FUNC_*) selected, and
// the pad let out of isolation last, once it is fully set up.
void gpio_select_function(unsigned int gpio, unsigned int function);

#endif
