// Reads words and strings of an RP2350 image by their flash address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace image_test {

constexpr std::uint32_t flash_base = 0x10000000;

class FlashView {
public:
    explicit FlashView(std::vector<std::uint8_t> bin) : bin_(std::move(bin)) {}

    std::uint32_t size() const { return static_cast<std::uint32_t>(bin_.size()); }
    std::uint32_t end_address() const { return flash_base + size(); }
    bool contains(std::uint32_t address, std::uint32_t bytes = 1) const;

    // Both fail the current test (and return 0 / "") outside the image.
    std::uint16_t half(std::uint32_t address) const;
    std::uint32_t word(std::uint32_t address) const;
    std::string string(std::uint32_t address) const; // NUL-terminated

private:
    std::vector<std::uint8_t> bin_;
};

} // namespace image_test
