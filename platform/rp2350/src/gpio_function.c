#include "gpio_function.h"

#include "rp2350/io_bank0.h"
#include "rp2350/pads_bank0.h"
#include "rp2350/reg.h"

void gpio_select_function(unsigned int gpio, unsigned int function)
{
    const uintptr_t pad = PADS_BANK0_GPIO(gpio);
    reg_set_bits(pad, PADS_IE);
    reg_clear_bits(pad, PADS_OD);
    reg_write(IO_BANK0_GPIO_CTRL(gpio), function);
    reg_clear_bits(pad, PADS_ISO);
}
