// Loading a firmware image into flash and finding where the boot ROM would
// enter it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "emulator/image/flash_bytes.h"

namespace veskar::emu {

// A bad or unbootable image; the message says why, for one error line.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The contents of the flash chip from address::flash_base; erased flash
// reads 0xFF.
struct FlashImage {
    FlashBytes bytes;
    std::uint32_t used = 0; // bytes from the start that the image covers
};

// The largest image file read: far above an ELF for the 4 MB flash with its
// debug information, or a UF2 of the whole flash (8 MB). The size is judged
// before anything is read; only a regular file is read at all.
inline constexpr std::size_t image_file_max = std::size_t{64} << 20;

// An .elf (PT_LOAD segments placed by their load address) or a .uf2 (the
// blocks the boot ROM would accept), chosen by content.
FlashImage load_image(const std::string &path);
FlashImage load_image_bytes(const std::vector<std::uint8_t> &file, const std::string &name);

// What the boot ROM sets up before it jumps into the image.
struct EntryPoint {
    std::uint32_t pc = 0;
    std::uint32_t sp = 0;
    std::uint32_t vector_table = 0;
};

// Finds the IMAGE_DEF block in the first 4 KB of flash, checks that it
// describes a bootable Arm Secure RP2350 executable, and returns the entry.
EntryPoint find_entry_point(const FlashImage &flash);

} // namespace veskar::emu
