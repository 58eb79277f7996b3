// gpio_get for the RP2350: one load of the SIO input register, inlined into
// the sensor driver's polling loops so each poll costs a single bus access.
#ifndef VESKAR_BACKEND_GPIO_GET_H
#define VESKAR_BACKEND_GPIO_GET_H

#include <stdbool.h>

#include "rp2350/reg.h"
#include "rp2350/sio.h"

static inline bool gpio_get(unsigned int gpio)
{
    return (reg_read(SIO_GPIO_IN) >> gpio) & 1u;
}

#endif
