// Software-controlled GPIO pins.
#ifndef VESKAR_PLATFORM_HARDWARE_GPIO_H
#define VESKAR_PLATFORM_HARDWARE_GPIO_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

enum gpio_dir {
    GPIO_IN = 0,
    GPIO_OUT = 1,
};

// The pin becomes a software-controlled input with its output latch at 0.
void gpio_init(unsigned int gpio);
// Pull-up on, pull-down off.
void gpio_pull_up(unsigned int gpio);
// out = GPIO_OUT: the pin drives its latch; GPIO_IN: it only samples.
void gpio_set_dir(unsigned int gpio, bool out);
// Sets the output latch; the line follows at once while the pin is an output.
void gpio_put(unsigned int gpio, bool value);

#ifdef __cplusplus
}
#endif

// gpio_get(gpio), the pin's present input level, comes from the backend:
// polling loops call it back to back, so a backend may make it inline.
#include "backend/gpio_get.h"

#endif
