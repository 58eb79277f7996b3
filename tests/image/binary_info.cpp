#include "binary_info.h"

#include <gtest/gtest.h>

namespace image_test {
namespace {

constexpr std::uint32_t header_start = 0x7188EBF2;
constexpr std::uint32_t header_end = 0xE71AA390;
constexpr std::uint32_t scan_bytes = 1024;
constexpr std::uint16_t tag_rp = 0x5052;
constexpr std::uint16_t type_id_and_int = 5;
constexpr std::uint16_t type_id_and_string = 6;
constexpr std::uint16_t type_pins_with_func = 8;

} // namespace

std::optional<BinaryInfo> find_binary_info(const FlashView &flash)
{
    for (std::uint32_t at = flash_base; at + 20 <= flash_base + scan_bytes; at += 4) {
        if (flash.word(at) != header_start || flash.word(at + 16) != header_end)
            continue;
        BinaryInfo info;
        info.header_address = at;
        info.copy_table = flash.word(at + 12);
        const std::uint32_t first = flash.word(at + 4);
        const std::uint32_t last = flash.word(at + 8);
        EXPECT_LT(first, last);
        EXPECT_EQ(first % 4, 0u);
        EXPECT_EQ(last % 4, 0u);
        for (std::uint32_t slot = first; slot < last; slot += 4) {
            const std::uint32_t entry = flash.word(slot);
            const std::uint16_t type = flash.half(entry);
            const std::uint16_t tag = flash.half(entry + 2);
            if (type == type_id_and_string && tag == tag_rp)
                info.strings[flash.word(entry + 4)] = flash.string(flash.word(entry + 8));
            else if (type == type_id_and_int && tag == tag_rp)
                info.ints[flash.word(entry + 4)] = static_cast<std::int32_t>(flash.word(entry + 8));
            else if (type == type_pins_with_func)
                info.pin_encodings.push_back(flash.word(entry + 4));
            else
                info.other_types.push_back(type);
        }
        return info;
    }
    return std::nullopt;
}

} // namespace image_test
