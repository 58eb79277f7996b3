// Software-controlled GPIO: IO_BANK0 selects SIO, PADS_BANK0 sets up the
// pad, SIO drives and samples.

#include <stdbool.h>

#include "hardware/gpio.h"
#include "gpio_function.h"
#include "rp2350/reg.h"
#include "rp2350/pads_bank0.h"
#include "rp2350/sio.h"

void gpio_init(unsigned int gpio)
{
    const uint32_t mask = 1u << gpio;
    reg_write(SIO_GPIO_OE_CLR, mask);
    reg_write(SIO_GPIO_OUT_CLR, mask);
    gpio_select_function(gpio, GPIO_FUNC_SIO);
}

void gpio_pull_up(unsigned int gpio)
{
    reg_clear_bits(PADS_BANK0_GPIO(gpio), PADS_PDE);
    reg_set_bits(PADS_BANK0_GPIO(gpio), PADS_PUE);
}

void gpio_set_dir(unsigned int gpio, bool out)
{
    reg_write(out ? SIO_GPIO_OE_SET : SIO_GPIO_OE_CLR, 1u << gpio);
}

void gpio_put(unsigned int gpio, bool value)
{
    reg_write(value ? SIO_GPIO_OUT_SET : SIO_GPIO_OUT_CLR, 1u << gpio);
}
