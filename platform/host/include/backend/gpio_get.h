// gpio_get on the host board: an ordinary function, because every read has to
// advance the board's virtual clock and consult the line device.
#ifndef VESKAR_PLATFORM_HOST_BACKEND_GPIO_GET_H
#define VESKAR_PLATFORM_HOST_BACKEND_GPIO_GET_H

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// The pin's present input level, true for high.
bool gpio_get(unsigned int gpio);

#ifdef __cplusplus
}
#endif

#endif
