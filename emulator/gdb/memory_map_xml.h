// The memory map gdb reads with qXfer:memory-map:read, so that it knows
// which ranges exist, and that flash and ROM take hardware breakpoints.
#pragma once

#include <string>
#include <vector>

#include "emulator/debug/debug_target.h"

namespace veskar::emu::gdb {

// Peripheral ranges appear as RAM: gdb only reads and writes the ranges a map
// lists, and a debugger may watch and set device registers.
std::string memory_map_xml(const std::vector<debug::MemoryRegion> &regions);

} // namespace veskar::emu::gdb
