/* What one guest instruction costs the CPU engine in host instructions, by
 * kind: a Thumb loop of N iterations whose first instruction is a NOP, a RAM
 * load or a RAM store, run from a flash-like read-only region into a
 * RAM-like one, as the emulator maps them. Optionally with a block hook (the
 * emulator always has one) and a load hook on the code region (the
 * emulator's XIP watch while the cache may miss).
 * Usage: unicorn-store-cost ITERATIONS nop|load|store [block] [load-hook]
 * bench/unicorn-store-cost.sh builds it against each engine and counts. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unicorn/unicorn.h>

enum { code_base = 0x10000000, ram_base = 0x20000000 };

static unsigned long hooked;
static void on_block(uc_engine *uc, uint64_t address, uint32_t size, void *user) { ++hooked; }
static void on_load(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t value, void *user) { ++hooked; }

int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    const unsigned iterations = (unsigned)strtoul(argv[1], NULL, 10);
    /* first: NOP (BF00), LDR r3,[r0] (6803) or STR r1,[r0] (6001);
     * then ADDS r0,#4; SUBS r2,#1; BNE back to the first; NOP; NOP. */
    const uint16_t first = !strcmp(argv[2], "store") ? 0x6001 : !strcmp(argv[2], "load") ? 0x6803 : 0xBF00;
    const uint16_t code[] = {first, 0x3004, 0x3A01, 0xD1FB, 0xBF00, 0xBF00};
    uc_engine *uc;
    if (uc_open(UC_ARCH_ARM, UC_MODE_THUMB | UC_MODE_MCLASS, &uc) != UC_ERR_OK)
        return 1;
    uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M33);
    uc_mem_map(uc, code_base, 0x10000, UC_PROT_READ | UC_PROT_EXEC);
    uc_mem_write(uc, code_base, code, sizeof code);
    uc_mem_map(uc, ram_base, 0x100000, UC_PROT_ALL);
    uc_hook hook;
    for (int i = 3; i < argc; ++i) {
        if (!strcmp(argv[i], "block"))
            uc_hook_add(uc, &hook, UC_HOOK_BLOCK, (void *)on_block, NULL, 1, 0);
        else if (!strcmp(argv[i], "load-hook"))
            uc_hook_add(uc, &hook, UC_HOOK_MEM_READ, (void *)on_load, NULL, code_base, code_base + 0xFFFF);
    }
    uint32_t r0 = ram_base, r2 = iterations;
    uc_reg_write(uc, UC_ARM_REG_R0, &r0);
    uc_reg_write(uc, UC_ARM_REG_R2, &r2);
    const uc_err err = uc_emu_start(uc, code_base | 1, code_base + 8, 0, 0);
    uc_reg_read(uc, UC_ARM_REG_R2, &r2);
    uc_close(uc);
    if (err != UC_ERR_OK || r2 != 0) {
        fprintf(stderr, "unicorn-store-cost: %s, r2 = %u\n", uc_strerror(err), r2);
        return 1;
    }
    return 0;
}
