// Float-to-double promotion for printf's "%.1f" arguments.
//
// The single-precision FPU cannot widen a float, so the compiler calls the
// run-time helper __aeabi_f2d. libgcc keeps that helper in one object with
// the whole software double adder, which nothing here uses: about 700 bytes
// of flash for a conversion that is exact and takes a few shifts. This
// definition is found first, so that object is never linked.

#include <stdint.h>
#include <string.h>

#define FLOAT_FRACTION_BITS 23
#define FLOAT_EXPONENT_MAX 0xFFu
#define FLOAT_BIAS 127

#define DOUBLE_FRACTION_BITS 52
#define DOUBLE_EXPONENT_MAX 0x7FFu
#define DOUBLE_BIAS 1023

#define FRACTION_WIDENING (DOUBLE_FRACTION_BITS - FLOAT_FRACTION_BITS)
#define FLOAT_HIDDEN_BIT (1u << FLOAT_FRACTION_BITS)
#define FLOAT_FRACTION_MASK (FLOAT_HIDDEN_BIT - 1u)

// Run-time helpers use the base procedure-call standard (arguments and
// results in core registers) even in a hard-float build.
__attribute__((pcs("aapcs"))) double __aeabi_f2d(float value);

static uint64_t widen(uint32_t bits)
{
    const uint64_t sign = (uint64_t)(bits >> 31) << 63;
    uint32_t exponent = (bits >> FLOAT_FRACTION_BITS) & FLOAT_EXPONENT_MAX;
    uint32_t fraction = bits & FLOAT_FRACTION_MASK;

    if (exponent == FLOAT_EXPONENT_MAX) // infinity, NaN (payload kept)
        return sign | ((uint64_t)DOUBLE_EXPONENT_MAX << DOUBLE_FRACTION_BITS) |
               ((uint64_t)fraction << FRACTION_WIDENING);
    if (exponent == 0) {
        if (fraction == 0)
            return sign;
        // A subnormal float is a normal double: shift its leading 1 into
        // the hidden-bit position.
        exponent = 1;
        while (!(fraction & FLOAT_HIDDEN_BIT)) {
            fraction <<= 1;
            --exponent;
        }
        fraction &= FLOAT_FRACTION_MASK;
    }
    const uint64_t double_exponent = (uint64_t)((int32_t)exponent - FLOAT_BIAS + DOUBLE_BIAS);
    return sign | (double_exponent << DOUBLE_FRACTION_BITS) | ((uint64_t)fraction << FRACTION_WIDENING);
}

double __aeabi_f2d(float value)
{
    uint32_t bits;
    memcpy(&bits, &value, sizeof bits);
    const uint64_t wide = widen(bits);
    double result;
    memcpy(&result, &wide, sizeof result);
    return result;
}
