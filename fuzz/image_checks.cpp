#include "image_checks.h"

#include "emulator/image/address_map.h"
#include "emulator/image/image.h"

namespace veskar::fuzz {

std::vector<std::string> check_image_input(std::span<const std::uint8_t> input)
{
    std::vector<std::string> broken;
    const std::vector<std::uint8_t> file(input.begin(), input.end());
    try {
        const emu::FlashImage flash = emu::load_image_bytes(file, "input");
        if (flash.bytes.size() != emu::address::flash_size)
            broken.push_back("the flash is " + std::to_string(flash.bytes.size()) + " bytes, not the Pico 2's 4 MB");
        if (flash.used > flash.bytes.size())
            broken.push_back("the image claims more bytes than the flash holds");
        const emu::EntryPoint entry = emu::find_entry_point(flash);
        if (entry.vector_table == 0 && entry.pc == 0 && entry.sp == 0)
            broken.push_back("an accepted image with no entry at all");
    } catch (const emu::ImageError &e) {
        const std::string message = e.what();
        if (message.empty() || message.find('\n') != std::string::npos)
            broken.push_back("a refusal that is not one line: \"" + message + "\"");
    }
    return broken;
}

} // namespace veskar::fuzz
