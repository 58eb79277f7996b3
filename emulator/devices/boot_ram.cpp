#include "emulator/devices/boot_ram.h"

namespace veskar::emu {

BootRam::BootRam() { words_[0] = xip_setup_return; }

std::optional<std::uint32_t> BootRam::peek(std::uint32_t offset) const
{
    if (offset >= size)
        return std::nullopt;
    return words_[offset / 4];
}

bool BootRam::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    if (offset >= size)
        return false;
    std::uint32_t &word = words_[offset / 4];
    word = masked_update(word, value, mask, 0xFFFF'FFFF);
    return true;
}

} // namespace veskar::emu
