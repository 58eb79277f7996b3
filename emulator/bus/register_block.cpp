/*
 * Builds a register's message label from the block's name, using the register's name or else its
 * offset.
 */
#include "emulator/bus/register_block.h"

#include <cstdio>

namespace veskar::emu {

std::string register_label(const RegisterBlock &block, std::uint32_t offset)
{
    const std::string name = block.register_name(offset);
    if (!name.empty())
        return std::string(block.name()) + "." + name;
    char text[16];
    // %03X pads the offset to three hex digits, so offset 0x4 gives "+0x004".
    std::snprintf(text, sizeof text, "+0x%03X", offset);
    return std::string(block.name()) + text;
}

} // namespace veskar::emu
