// Telling an ELF from a UF2 by its first bytes, and the UF2 files the reader
// refuses as damaged rather than decoding into wrong blocks.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "elf_builder.h"
#include "elf_file.h"
#include "uf2_reader.h"
#include "uf2_writer.h"

namespace {

using uf2_test::build_elf;
using uf2_test::counting_bytes;

std::vector<std::uint8_t> good_elf() { return build_elf({.segments = {{0x10000000, counting_bytes(600)}}}); }

std::vector<std::uint8_t> good_uf2() { return uf2::to_uf2(uf2::flash_image_from(uf2::parse_elf(good_elf()))); }

std::vector<std::uint8_t> prefix(const std::vector<std::uint8_t> &file, std::size_t size)
{
    return {file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size)};
}

TEST(Uf2Reader, TheFirstBytesTellAnElfFromAUf2)
{
    struct Case {
        const char *name;
        std::vector<std::uint8_t> file;
        bool elf;
        bool uf2;
    };
    const auto elf = good_elf();
    const auto uf2 = good_uf2();
    const Case cases[] = {
        {"ELF", elf, true, false},
        {"ELF magic alone", prefix(elf, 4), true, false},
        {"three bytes of ELF magic", prefix(elf, 3), false, false},
        {"UF2", uf2, false, true},
        {"UF2 start magics alone", prefix(uf2, 8), false, true},
        {"first UF2 magic alone", prefix(uf2, 4), false, false},
        {"empty", {}, false, false},
        {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'}, false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(uf2::has_elf_magic(c.file), c.elf) << c.name;
        EXPECT_EQ(uf2::has_uf2_magic(c.file), c.uf2) << c.name;
    }
}

TEST(Uf2Reader, DamagedFilesAreRefusedNamingTheFault)
{
    const auto uf2 = good_uf2();
    ASSERT_EQ(uf2::parse_uf2(uf2).size(), 3u);

    auto bad_end_magic = uf2;
    bad_end_magic[512 + 508] ^= 0xFF;
    auto oversized_payload = uf2;
    const std::uint32_t too_big = uf2::data_area_size + 1;
    std::memcpy(&oversized_payload[1024 + 16], &too_big, 4);

    struct Case {
        const char *name;
        std::vector<std::uint8_t> file;
        const char *message_part;
    };
    const Case cases[] = {
        {"a block cut short", prefix(uf2, uf2.size() - 1), "not a multiple of 512"},
        {"second block's end magic", bad_end_magic, "offset 512: bad magic"},
        {"payload larger than the data area", oversized_payload, "offset 1024: payload of 477 bytes"},
    };
    for (const Case &c : cases) {
        try {
            (void)uf2::parse_uf2(c.file);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const uf2::Uf2Error &error) {
            EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos) << c.name << ": " << error.what();
        }
    }
}

} // namespace
