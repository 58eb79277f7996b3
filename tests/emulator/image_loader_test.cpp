// Images the loader must refuse with a message rather than load wrongly or
// crash on: damaged ELF and UF2 files, and UF2 transfers the boot ROM would
// not complete.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "emulator_test_support.h"
#include "image.h"

namespace {

using veskar::emu::FlashImage;
using veskar::emu::ImageError;
using veskar::emu::load_image_bytes;

std::vector<std::uint8_t> file_bytes(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string refusal(const std::vector<std::uint8_t> &bytes)
{
    try {
        load_image_bytes(bytes, "image");
    } catch (const ImageError &e) {
        return e.what();
    }
    return "";
}

void put32(std::vector<std::uint8_t> &b, std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); }

TEST(ImageLoader, DamagedElfFilesAreRefused)
{
    const auto elf = file_bytes(emu_test::real_elf());
    ASSERT_EQ(refusal(elf), "");

    EXPECT_NE(refusal({elf.begin(), elf.begin() + 40}), "");
    auto no_program_headers = elf;
    put32(no_program_headers, 28, static_cast<std::uint32_t>(elf.size())); // e_phoff past the end
    EXPECT_NE(refusal(no_program_headers).find("program header"), std::string::npos) << refusal(no_program_headers);
    auto wrong_machine = elf;
    wrong_machine[18] = 62; // x86-64
    EXPECT_NE(refusal(wrong_machine).find("Arm ELF"), std::string::npos);
    EXPECT_NE(refusal({'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}).find("neither"), std::string::npos);
}

TEST(ImageLoader, Uf2IsTakenOnlyAsTheBootRomWouldTakeIt)
{
    const auto uf2 = file_bytes(emu_test::real_uf2());
    ASSERT_EQ(refusal(uf2), "");
    constexpr std::size_t block = 512;

    EXPECT_NE(refusal({uf2.begin(), uf2.end() - 1}).find("multiple of 512"), std::string::npos);
    auto bad_magic = uf2;
    bad_magic[block + 508] ^= 0xFF;
    EXPECT_NE(refusal(bad_magic).find("magic"), std::string::npos);

    // Without its last block the transfer never completes.
    EXPECT_NE(refusal({uf2.begin(), uf2.end() - block}).find("no complete"), std::string::npos);

    // The same blocks marked for the RP2040 family are not for this chip.
    auto rp2040 = uf2;
    for (std::size_t at = 0; at < rp2040.size(); at += block)
        put32(rp2040, at + 28, 0xE48BFF56);
    EXPECT_NE(refusal(rp2040).find("no complete"), std::string::npos);

    // A loaded UF2 holds the same flash bytes as the ELF.
    const FlashImage from_uf2 = load_image_bytes(uf2, "uf2");
    const FlashImage from_elf = load_image_bytes(file_bytes(emu_test::real_elf()), "elf");
    EXPECT_TRUE(std::equal(from_elf.bytes.begin(), from_elf.bytes.begin() + from_elf.used, from_uf2.bytes.begin()));
}

} // namespace
