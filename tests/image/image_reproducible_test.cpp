// Two builds of the same sources with the same SOURCE_DATE_EPOCH, in
// different folders, produce the same UF2 to the byte, and the date in it
// is the one the epoch names.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "binary_info.h"
#include "flash_view.h"
#include "image_files.h"

namespace {

namespace fs = std::filesystem;

// 2023-11-05 00:00:00 UTC: a one-digit day, padded the way __DATE__ pads it.
constexpr const char *epoch = "1699142400";
constexpr const char *epoch_date = "Nov  5 2023";

int configure_and_build(const fs::path &build_dir, const fs::path &log)
{
    const std::string command = "cd '" + std::string(VESKAR_SOURCE_DIR) + "' && SOURCE_DATE_EPOCH=" + epoch +
                                " cmake --preset rp2350 -B '" + build_dir.string() + "' >'" + log.string() +
                                "' 2>&1 && SOURCE_DATE_EPOCH=" + epoch + " cmake --build '" +
                                build_dir.string() + "' -j2 >>'" + log.string() + "' 2>&1";
    return std::system(command.c_str());
}

TEST(RP2350ImageBuild, TwoBuildsWithOneEpochGiveIdenticalUf2Files)
{
    const fs::path scratch = VESKAR_SCRATCH_DIR;
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    const fs::path first = scratch / "first";
    const fs::path second = scratch / "second-build-elsewhere";

    ASSERT_EQ(configure_and_build(first, scratch / "first.log"), 0)
        << image_test::read_text(scratch / "first.log");
    ASSERT_EQ(configure_and_build(second, scratch / "second.log"), 0)
        << image_test::read_text(scratch / "second.log");

    const image_test::ImageFiles a(first);
    const image_test::ImageFiles b(second);
    EXPECT_FALSE(a.uf2.empty());
    EXPECT_TRUE(a.uf2 == b.uf2) << "the two UF2 files differ";

    const auto info = image_test::find_binary_info(image_test::FlashView(a.bin));
    ASSERT_TRUE(info.has_value());
    ASSERT_TRUE(info->strings.contains(0x9DA22254));
    EXPECT_EQ(info->strings.at(0x9DA22254), epoch_date);

    fs::remove_all(scratch);
}

} // namespace
