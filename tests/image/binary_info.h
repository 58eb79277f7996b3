// Finding and decoding the binary-info block the way picotool does.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "flash_view.h"

namespace image_test {

struct BinaryInfo {
    std::uint32_t header_address = 0;
    std::uint32_t copy_table = 0;
    std::map<std::uint32_t, std::string> strings; // ID_AND_STRING, tag 'RP'
    std::map<std::uint32_t, std::int32_t> ints;    // ID_AND_INT, tag 'RP'
    std::vector<std::uint32_t> pin_encodings;      // PINS_WITH_FUNC
    std::vector<std::uint16_t> other_types;        // anything else seen
};

// Scans the first 1 KB word by word for the header, as picotool does for an
// RP2350 image, and decodes every entry it lists. nullopt: no header.
std::optional<BinaryInfo> find_binary_info(const FlashView &flash);

} // namespace image_test
