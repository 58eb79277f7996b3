// The UF2 file a Pico 2's boot ROM accepts: 512-byte blocks of 256-byte
// pages, contiguous from the flash start, numbered, with the RP2350 Arm
// Secure family; and the ELF inputs that must be refused.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "elf_builder.h"
#include "elf_file.h"
#include "uf2_writer.h"

namespace {

using uf2_test::build_elf;
using uf2_test::counting_bytes;
using uf2_test::ElfRecipe;
using uf2_test::Segment;

std::uint32_t word_at(const std::vector<std::uint8_t> &bytes, std::size_t at)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4); // the host is little-endian too
    return value;
}

std::vector<std::uint8_t> uf2_of(const ElfRecipe &recipe)
{
    return uf2::to_uf2(uf2::flash_image_from(uf2::parse_elf(build_elf(recipe))));
}

TEST(Uf2Writer, EveryBlockCarriesMagicsFlagsFamilyAndItsPlaceInTheSequence)
{
    const auto image = counting_bytes(600); // two full pages and 88 bytes
    const auto file = uf2_of({.segments = {{0x10000000, image}}});

    ASSERT_EQ(file.size(), 3u * 512);
    for (std::uint32_t n = 0; n < 3; ++n) {
        SCOPED_TRACE("block " + std::to_string(n));
        const std::size_t at = n * 512;
        EXPECT_EQ(word_at(file, at + 0), 0x0A324655u);
        EXPECT_EQ(word_at(file, at + 4), 0x9E5D5157u);
        EXPECT_EQ(word_at(file, at + 8), 0x00002000u);
        EXPECT_EQ(word_at(file, at + 12), 0x10000000u + 256 * n);
        EXPECT_EQ(word_at(file, at + 16), 256u);
        EXPECT_EQ(word_at(file, at + 20), n);
        EXPECT_EQ(word_at(file, at + 24), 3u);
        EXPECT_EQ(word_at(file, at + 28), 0xE48BFF59u);
        EXPECT_EQ(word_at(file, at + 508), 0x0AB16F30u);
    }
}

TEST(Uf2Writer, PayloadsAreTheImageInOrderAndTheRestOfEachBlockIsZero)
{
    const auto image = counting_bytes(600, 7);
    const auto file = uf2_of({.segments = {{0x10000000, image}}});

    std::vector<std::uint8_t> payloads;
    for (std::size_t n = 0; n < 3; ++n) {
        const auto *data = file.data() + n * 512 + 32;
        payloads.insert(payloads.end(), data, data + 256);
        for (std::size_t i = 256; i < 476; ++i)
            ASSERT_EQ(data[i], 0) << "block " << n << " data byte " << i;
    }
    ASSERT_EQ(payloads.size(), 768u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), payloads.begin()));
    for (std::size_t i = 600; i < 768; ++i)
        ASSERT_EQ(payloads[i], 0) << "padding byte " << i;
}

TEST(Uf2Writer, ImageSizeDecidesTheBlockCount)
{
    struct Case {
        std::size_t image_bytes;
        std::size_t blocks;
    };
    for (const Case c : {Case{1, 1}, Case{256, 1}, Case{257, 2}, Case{512, 2}, Case{10000, 40}}) {
        const auto file = uf2_of({.segments = {{0x10000000, counting_bytes(c.image_bytes)}}});
        EXPECT_EQ(file.size(), c.blocks * 512) << c.image_bytes << " bytes";
        EXPECT_EQ(word_at(file, file.size() - 512 + 24), c.blocks) << c.image_bytes << " bytes";
    }
}

// Initial values of RAM variables sit in flash after the code, at their
// load address; the space between is filled so the image stays contiguous.
TEST(Uf2Writer, SegmentsAreLaidOutByLoadAddressWithGapsZeroFilled)
{
    const auto code = counting_bytes(300, 1);
    const auto data = counting_bytes(16, 100);
    const auto image = uf2::flash_image_from(uf2::parse_elf(build_elf(
        {.segments = {{0x10000200, data, 8}, {0x10000000, code}}})));

    ASSERT_EQ(image.base, 0x10000000u);
    ASSERT_EQ(image.bytes.size(), 0x210u);
    EXPECT_TRUE(std::equal(code.begin(), code.end(), image.bytes.begin()));
    for (std::size_t i = 300; i < 0x200; ++i)
        ASSERT_EQ(image.bytes[i], 0) << "gap byte " << i;
    EXPECT_TRUE(std::equal(data.begin(), data.end(), image.bytes.begin() + 0x200));
}

TEST(Uf2Writer, SegmentsWithNothingInTheFileAreIgnored)
{
    const auto image = uf2::flash_image_from(uf2::parse_elf(
        build_elf({.segments = {{0x10000000, counting_bytes(40)}, {0x20000000, {}, 4096}}})));
    EXPECT_EQ(image.bytes.size(), 40u);
}

struct RefusedInput {
    const char *name;
    std::vector<std::uint8_t> file;
    const char *message_part;
};

std::vector<std::uint8_t> with_byte(std::vector<std::uint8_t> file, std::size_t at, std::uint8_t value)
{
    file[at] = value;
    return file;
}

std::vector<RefusedInput> refused_inputs()
{
    const ElfRecipe good{.segments = {{0x10000000, counting_bytes(64)}}};
    const auto good_file = build_elf(good);
    auto truncated_segment = good_file;
    truncated_segment.resize(good_file.size() - 10);
    auto truncated_headers = good_file;
    truncated_headers.resize(60);

    ElfRecipe x86 = good;
    x86.machine = 3;
    ElfRecipe elf64 = good;
    elf64.elf_class = 2;
    ElfRecipe big_endian = good;
    big_endian.data_encoding = 2;

    return {
        {"empty file", {}, "not an ELF file"},
        {"text file", {'h', 'e', 'l', 'l', 'o', '\n'}, "not an ELF file"},
        {"bad magic", with_byte(good_file, 1, 'X'), "bad magic"},
        {"64-bit", build_elf(elf64), "not a 32-bit"},
        {"big-endian", build_elf(big_endian), "not a little-endian"},
        {"x86 machine", build_elf(x86), "not an Arm"},
        {"segment data cut off", truncated_segment, "outside the file"},
        {"program headers cut off", truncated_headers, "outside the file"},
        {"no loadable contents", build_elf({.segments = {{0x20000000, {}, 64}}}), "nothing to load"},
        {"code in RAM", build_elf({.segments = {{0x20000000, counting_bytes(64)}}}), "not inside flash"},
        {"past the end of flash", build_elf({.segments = {{0x103FFFF0, counting_bytes(64)}}}), "not inside flash"},
        {"not at the flash start", build_elf({.segments = {{0x10001000, counting_bytes(64)}}}), "not at the flash start"},
        {"overlapping segments",
         build_elf({.segments = {{0x10000000, counting_bytes(64)}, {0x10000020, counting_bytes(8)}}}),
         "overlap"},
    };
}

TEST(Uf2Writer, RefusesWhatIsNotAnArmImageInFlashWithAClearMessage)
{
    for (const auto &input : refused_inputs()) {
        SCOPED_TRACE(input.name);
        try {
            (void)uf2::flash_image_from(uf2::parse_elf(input.file));
            ADD_FAILURE() << "accepted";
        } catch (const uf2::ElfError &error) {
            EXPECT_NE(std::string(error.what()).find(input.message_part), std::string::npos) << error.what();
        }
    }
}

} // namespace
