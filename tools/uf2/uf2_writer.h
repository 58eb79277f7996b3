// UF2: the file format the RP2350 boot ROM accepts by drag and drop. Each
// 512-byte block carries one 256-byte page of flash and says where it goes.
#pragma once

#include <cstdint>
#include <vector>

#include "elf_file.h"

namespace uf2 {

// UF2 block format (UF2 README; RP2350 datasheet §5.5.2, §5.5.3).
constexpr std::uint32_t block_size = 512;
constexpr std::uint32_t payload_size = 256; // the only payload the ROM takes
constexpr std::uint32_t data_area_size = 476;
constexpr std::uint32_t magic_start0 = 0x0A324655;
constexpr std::uint32_t magic_start1 = 0x9E5D5157;
constexpr std::uint32_t magic_end = 0x0AB16F30;
constexpr std::uint32_t flag_not_main_flash = 0x00000001;
constexpr std::uint32_t flag_family_id_present = 0x00002000;
// Arm code for the Secure state of an RP2350.
constexpr std::uint32_t family_rp2350_arm_s = 0xE48BFF59;
// The other families an RP2350 boot ROM knows (RP2350 datasheet §5.5.3):
// data for any chip at an absolute address, data alone, and RISC-V code.
constexpr std::uint32_t family_absolute = 0xE48BFF57;
constexpr std::uint32_t family_data = 0xE48BFF58;
constexpr std::uint32_t family_rp2350_riscv = 0xE48BFF5A;

// Pico 2: 4 MB of flash, executed in place from this address.
constexpr std::uint32_t flash_base = 0x10000000;
constexpr std::uint32_t flash_size = 4 * 1024 * 1024;

// The bytes of flash from `base` on, with no holes.
struct FlashImage {
    std::uint32_t base = flash_base;
    std::vector<std::uint8_t> bytes;
};

// Lays the segments out contiguously from flash_base, zero-filling any gap
// between them (as objcopy -O binary does). Throws ElfError when there is
// nothing to load, a segment lies outside flash, segments overlap, or the
// image does not start at flash_base (the ROM boots from there).
FlashImage flash_image_from(const ElfImage &elf);

// One block per 256 bytes, numbered 0..N-1 of N, the last page padded with
// zeros.
std::vector<std::uint8_t> to_uf2(const FlashImage &image, std::uint32_t family_id = family_rp2350_arm_s);

} // namespace uf2
