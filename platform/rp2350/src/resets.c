#include "resets.h"

#include "rp2350/reg.h"
#include "rp2350/resets.h"

void reset_and_release(uint32_t bits)
{
    reg_set_bits(RESETS_RESET, bits);
    reg_clear_bits(RESETS_RESET, bits);
    while ((reg_read(RESETS_RESET_DONE) & bits) != bits) {
    }
}
