#include "flash_view.h"

#include <gtest/gtest.h>

namespace image_test {

bool FlashView::contains(std::uint32_t address, std::uint32_t bytes) const
{
    return address >= flash_base && std::uint64_t{address} + bytes <= std::uint64_t{end_address()};
}

std::uint16_t FlashView::half(std::uint32_t address) const
{
    if (!contains(address, 2)) {
        ADD_FAILURE() << std::hex << "half-word at 0x" << address << " is outside the image";
        return 0;
    }
    const std::size_t at = address - flash_base;
    return static_cast<std::uint16_t>(bin_[at] | bin_[at + 1] << 8);
}

std::uint32_t FlashView::word(std::uint32_t address) const
{
    return half(address) | static_cast<std::uint32_t>(half(address + 2)) << 16;
}

std::string FlashView::string(std::uint32_t address) const
{
    std::string text;
    for (std::uint32_t at = address;; ++at) {
        if (!contains(at)) {
            ADD_FAILURE() << std::hex << "string at 0x" << address << " runs off the image";
            return "";
        }
        const char c = static_cast<char>(bin_[at - flash_base]);
        if (c == '\0')
            return text;
        text += c;
    }
}

} // namespace image_test
