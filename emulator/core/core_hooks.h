// Unicorn's callbacks into the core, with Unicorn's own types: private to
// the core's files.
#pragma once

#include <unicorn/unicorn.h>

#include "emulator/core/core.h"

namespace veskar::emu {

struct Core::Hooks {
    // QEMU's exception number for a refused instruction fetch
    // (excp_prefetch_abort in core_hooks.cpp).
    static constexpr std::uint32_t prefetch_abort = 3;

    static void add(Core &core, uc_engine *uc);
    static void map_window(uc_engine *uc, const Bus::Window &window);
    static void map_flash_load_window(Core &core, uc_engine *uc);

    static void block(uc_engine *uc, std::uint64_t address, std::uint32_t size, void *user);
    static bool invalid(uc_engine *uc, void *user);
    static void interrupt(uc_engine *uc, std::uint32_t intno, void *user);
    static bool unmapped(uc_engine *uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t value, void *user);
    static bool tlb_fill(uc_engine *uc, std::uint64_t page, uc_mem_type type, uc_tlb_entry *entry, void *user);
    static std::uint64_t flash_load(uc_engine *uc, std::uint64_t offset, unsigned size, void *user);
    static void flash_load_window_write(uc_engine *uc, std::uint64_t offset, unsigned size, std::uint64_t value,
                                        void *user);
    static std::uint64_t mmio_read(uc_engine *uc, std::uint64_t offset, unsigned size, void *user);
    static void mmio_write(uc_engine *uc, std::uint64_t offset, unsigned size, std::uint64_t value, void *user);
};

} // namespace veskar::emu
