// 32-bit register access and the atomic bit aliases of the peripheral blocks.
#ifndef VESKAR_RP2350_REG_H
#define VESKAR_RP2350_REG_H

#include <stdint.h>

// Every peripheral register block repeats itself three times above its base:
// a write there XORs, sets or clears only the bits written, with no
// read-modify-write on the bus (RP2350 datasheet §2.1.3). SIO and the Arm
// core registers have no such aliases.
#define REG_ALIAS_XOR_OFFSET 0x1000u
#define REG_ALIAS_SET_OFFSET 0x2000u
#define REG_ALIAS_CLR_OFFSET 0x3000u

static inline uint32_t reg_read(uintptr_t addr)
{
    return *(volatile const uint32_t *)addr;
}

// Always a full-word store: a narrower store to an IO register is copied
// onto every byte lane (RP2350 datasheet §2.1.5).
static inline void reg_write(uintptr_t addr, uint32_t value)
{
    *(volatile uint32_t *)addr = value;
}

static inline void reg_set_bits(uintptr_t addr, uint32_t bits)
{
    reg_write(addr + REG_ALIAS_SET_OFFSET, bits);
}

static inline void reg_clear_bits(uintptr_t addr, uint32_t bits)
{
    reg_write(addr + REG_ALIAS_CLR_OFFSET, bits);
}

#endif
