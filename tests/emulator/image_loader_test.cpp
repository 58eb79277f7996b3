// Images the loader must refuse with a message rather than load wrongly or
// crash on: damaged ELF and UF2 files, and UF2 transfers the boot ROM would
// not complete.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "emulator_test_support.h"
#include "emulator/image/image.h"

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

std::uint32_t get32(const std::vector<std::uint8_t> &b, std::size_t at)
{
    std::uint32_t v = 0;
    std::memcpy(&v, &b[at], 4);
    return v;
}

// Variants of the real image, edited where its bytes lie in flash: an ELF
// through its segment bytes (found by the .bin's opening bytes), a UF2
// block by block.
class RealImage {
public:
    RealImage()
        : elf(file_bytes(emu_test::real_elf())), uf2(file_bytes(emu_test::real_uf2())),
          bin(file_bytes(emu_test::image_dir() / "veskar.bin"))
    {
        const auto at = std::search(elf.begin(), elf.end(), bin.begin(), bin.begin() + 256);
        flash_in_elf = at == elf.end() ? 0 : static_cast<std::size_t>(at - elf.begin());
        const std::vector<std::uint8_t> marker = {0xD3, 0xDE, 0xFF, 0xFF};
        const auto def = std::search(bin.begin(), bin.begin() + 4096, marker.begin(), marker.end());
        image_def = static_cast<std::uint32_t>(def - bin.begin());
    }

    std::vector<std::uint8_t> elf, uf2, bin;
    std::size_t flash_in_elf = 0;
    std::uint32_t image_def = 0; // flash offset of the image's own block

    // A block at a flash offset of the ELF: start marker, the items, LAST
    // covering them, the link, the end marker.
    static void put_block(std::vector<std::uint8_t> &elf, std::size_t flash_in_elf, std::uint32_t at,
                          const std::vector<std::uint32_t> &items, std::int32_t link)
    {
        std::size_t w = flash_in_elf + at;
        auto word = [&](std::uint32_t v) { put32(elf, w, v), w += 4; };
        word(0xFFFFDED3);
        for (std::uint32_t item : items)
            word(item);
        word(static_cast<std::uint32_t>(items.size()) << 8 | 0xFF);
        word(static_cast<std::uint32_t>(link));
        word(0xAB123579);
    }
};

// IMAGE_TYPE item words: EXE, Secure, Arm, RP2350, then single changes.
constexpr std::uint32_t arm_secure_exe = 0x10210142;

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

namespace {

struct Variant {
    std::string name;
    std::function<std::vector<std::uint8_t>(const RealImage &)> make;
    std::string rule; // what the single error line must name
    bool uf2 = false;
};

TEST(ImageLoader, EveryBootRomRuleRefusesItsVariantOfTheRealImage)
{
    const RealImage real;
    ASSERT_NE(real.flash_in_elf, 0u);
    ASSERT_EQ(get32(real.elf, real.flash_in_elf + real.image_def + 4), arm_secure_exe);
    const std::uint32_t def = real.image_def;
    const std::size_t base = real.flash_in_elf;
    constexpr std::uint32_t second = 0x400; // a second block, over code the refusal never runs

    // The image's own block with its IMAGE_TYPE word replaced.
    auto image_type = [&](std::uint32_t word) {
        return [=](const RealImage &r) {
            auto e = r.elf;
            put32(e, base + def + 4, word);
            return e;
        };
    };
    // The image's own block rebuilt with these items and this link.
    auto block = [&](std::vector<std::uint32_t> items, std::int32_t link = 0) {
        return [=](const RealImage &r) {
            auto e = r.elf;
            RealImage::put_block(e, base, def, items, link);
            return e;
        };
    };
    // The image's block linking to a second block, which links on by `link`.
    auto loop = [&](std::vector<std::uint32_t> second_items, std::int32_t second_link, bool valid_end = true) {
        return [=](const RealImage &r) {
            auto e = r.elf;
            RealImage::put_block(e, base, def, {arm_secure_exe}, static_cast<std::int32_t>(second - def));
            RealImage::put_block(e, base, second, second_items, second_link);
            if (!valid_end)
                put32(e, base + second + 4 * (second_items.size() + 3), 0);
            return e;
        };
    };
    // Every UF2 block changed by `edit`; block `only` alone when given.
    auto uf2 = [](std::function<void(std::vector<std::uint8_t> &, std::size_t)> edit, std::optional<std::size_t> only = {}) {
        return [=](const RealImage &r) {
            auto u = r.uf2;
            for (std::size_t at = 0; at < u.size(); at += 512)
                if (!only || at / 512 == *only)
                    edit(u, at);
            return u;
        };
    };
    const auto back_to_first = static_cast<std::int32_t>(def) - static_cast<std::int32_t>(second);
    std::vector<std::uint32_t> oversized = {arm_secure_exe, 95u << 8 | 0xFE}; // IGNORED, 95 words: 400 bytes in all
    oversized.resize(96, 0);

    const std::vector<Variant> variants = {
        // What the IMAGE_TYPE flags say (datasheet §5.9.3.1).
        {"data image", image_type(0x10220142), "not describe an executable"},
        {"RP2040 executable", image_type(0x00210142), "not for the RP2350"},
        {"RISC-V executable", image_type(0x11210142), "runs Arm images only"},
        {"Varmulet executable", image_type(0x12210142), "not for the Arm cores"},
        {"Arm Non-secure", image_type(0x10110142), "Non-secure"},
        {"try-before-you-buy", image_type(0x90210142), "try-before-you-buy"},
        // What makes a block an IMAGE_DEF, and items of the wrong size.
        {"IMAGE_TYPE of size 2", block({0x10210242, 0}), "not an IMAGE_TYPE of size 1"},
        {"IGNORED before IMAGE_TYPE", block({0x000001FE, arm_secure_exe}), "not an IMAGE_TYPE of size 1"},
        {"VECTOR_TABLE of size 3", block({arm_secure_exe, 0x00000303, 0x10000000, 0}), "VECTOR_TABLE item has size 3"},
        {"ENTRY_POINT of size 2", block({arm_secure_exe, 0x00000244, 0x100004D9}), "ENTRY_POINT item has size 2"},
        {"ENTRY_POINT of size 5", block({arm_secure_exe, 0x00000544, 0x100004D9, 0x20082000, 0, 0}),
         "ENTRY_POINT item has size 5"},
        {"IMAGE_DEF of 400 bytes", block(oversized), "over the 384"},
        // The block loop (§5.1.5.2, §5.9.1).
        {"second block links to itself", loop({arm_secure_exe}, 0), "link of 0"},
        {"second block links below the first", loop({arm_secure_exe}, back_to_first - 8), "links below the first block"},
        {"link to no block", block({arm_secure_exe}, 0x200), "leads to no block"},
        {"malformed second block", loop({arm_secure_exe}, back_to_first, false), "malformed block"},
        {"the only block malformed", image_type(0), "no valid block"},
        {"last IMAGE_DEF wins", loop({0x10110142}, back_to_first), "Non-secure"},
        // UF2 blocks the ROM does not write (§5.5.2, §5.5.3).
        {"UF2 not main flash", uf2([](auto &u, std::size_t at) { put32(u, at + 8, get32(u, at + 8) | 1); }),
         "not-main-flash", true},
        {"UF2 misaligned target", uf2([](auto &u, std::size_t at) { put32(u, at + 12, get32(u, at + 12) + 4); }, 3),
         "not 256-byte aligned", true},
        {"UF2 block number past the count",
         uf2([](auto &u, std::size_t at) { put32(u, at + 20, get32(u, at + 24)); }, 5), "block number", true},
        {"UF2 RISC-V only", uf2([](auto &u, std::size_t at) { put32(u, at + 28, 0xE48BFF5A); }),
         "runs Arm images only", true},
    };

    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("loader_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        const std::filesystem::path file = dir / (v.uf2 ? "variant.uf2" : "variant.elf");
        {
            const auto bytes = v.make(real);
            std::ofstream out(file, std::ios::binary);
            out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        const emu_test::ProcessResult r = emu_test::run_emulator({"--fast", "--cycles", "1", file.string()});
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(v.rule), std::string::npos) << r.err;
    }
    std::filesystem::remove_all(dir);

    // The unedited image, as either file, boots and runs its first cycle.
    for (const auto &image : {emu_test::real_elf(), emu_test::real_uf2()}) {
        const emu_test::ProcessResult r =
            emu_test::run_emulator({"--fast", "--cycles", "1", "--sensor-settle", "0", image.string()});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out, emu_test::cycle_text("Humidity: 45.0%, Temperature: 23.4\xC2\xB0" "C\r\n"));
    }
}

} // namespace

// The flash's erased bytes: every piece of it reads erased, and a write to
// one place (the image's bytes) changes that place alone, in this copy alone,
// although the pieces share the erased bytes they were made from.
TEST(FlashBytes, ErasedEverywhereAndWrittenOnlyWhereWritten)
{
    using veskar::emu::FlashBytes;
    for (const std::size_t size : {std::size_t{4} << 20, std::size_t{100}}) {
        FlashBytes flash(size);
        ASSERT_EQ(flash.size(), size);
        EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; })) << size;
        flash[0] = 0x12;
        flash[size - 1] = 0x34;
        FlashBytes copy(flash);
        copy[0] = 0x56;
        EXPECT_EQ(flash[0], 0x12);
        EXPECT_EQ(flash[size - 1], 0x34);
        EXPECT_EQ(copy[size - 1], 0x34);
        EXPECT_EQ(std::count(flash.begin(), flash.end(), std::uint8_t{0xFF}), static_cast<std::ptrdiff_t>(size - 2)) << size;
        EXPECT_EQ(std::count(copy.begin(), copy.end(), std::uint8_t{0xFF}), static_cast<std::ptrdiff_t>(size - 2)) << size;
        const FlashBytes fresh(size);
        EXPECT_TRUE(std::all_of(fresh.begin(), fresh.end(), [](std::uint8_t b) { return b == 0xFF; }))
            << "a new flash after writes to others";
    }
}
