// Unicorn's callbacks into the core, with Unicorn's own types: private to
// the core's files.
#pragma once

#include <unicorn/unicorn.h>

#include "emulator/core/core.h"

namespace veskar::emu {

struct Core::Hooks {
    static void add(Core &core, uc_engine *uc);
    static void map_window(uc_engine *uc, const Bus::Window &window);
    static void watch_flash_loads(Core &core, uc_engine *uc, std::size_t &hook);

    static void block(uc_engine *uc, std::uint64_t address, std::uint32_t size, void *user);
    static bool invalid(uc_engine *uc, void *user);
    static void interrupt(uc_engine *uc, std::uint32_t intno, void *user);
    static bool unmapped(uc_engine *uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t value, void *user);
    static void flash_load(uc_engine *uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t value, void *user);
    static std::uint64_t mmio_read(uc_engine *uc, std::uint64_t offset, unsigned size, void *user);
    static void mmio_write(uc_engine *uc, std::uint64_t offset, unsigned size, std::uint64_t value, void *user);
};

} // namespace veskar::emu
