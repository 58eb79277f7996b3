// The image widens printf's float arguments with its own __aeabi_f2d; a
// wrong bit there would print a wrong reading on the board only.

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

extern "C" double __aeabi_f2d(float value);

namespace {

std::uint64_t widened_bits(std::uint32_t float_bits)
{
    return std::bit_cast<std::uint64_t>(__aeabi_f2d(std::bit_cast<float>(float_bits)));
}

std::uint64_t host_bits(std::uint32_t float_bits)
{
    return std::bit_cast<std::uint64_t>(static_cast<double>(std::bit_cast<float>(float_bits)));
}

TEST(FloatToDouble, MatchesTheHostOnEdgeValues)
{
    const float cases[] = {
        0.0f, -0.0f, 1.0f, -1.0f, 45.0f, 23.4f, 42.5f, 12.9f, 25.5f + 25.5f * 0.1f,
        std::numeric_limits<float>::min(),        // smallest normal
        std::numeric_limits<float>::denorm_min(), // smallest subnormal
        -std::numeric_limits<float>::denorm_min(),
        std::bit_cast<float>(0x007F'FFFFu),       // largest subnormal
        std::numeric_limits<float>::max(),
        std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(),
    };
    for (const float value : cases) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
        EXPECT_EQ(widened_bits(bits), host_bits(bits)) << "float bits 0x" << std::hex << bits;
    }
}

TEST(FloatToDouble, KeepsNanSignAndPayload)
{
    const double widened = __aeabi_f2d(std::bit_cast<float>(0xFFC0'1234u));
    EXPECT_TRUE(std::isnan(widened));
    EXPECT_EQ(widened_bits(0xFFC0'1234u), 0xFFF8'0246'8000'0000u);
}

// Every 251st bit pattern covers each exponent with many fractions and both
// signs in well under a second.
TEST(FloatToDouble, MatchesTheHostAcrossTheFloatRange)
{
    constexpr std::uint64_t stride = 251;
    for (std::uint64_t bits = 0; bits <= 0xFFFF'FFFFu; bits += stride) {
        const auto b = static_cast<std::uint32_t>(bits);
        if (std::isnan(std::bit_cast<float>(b)))
            continue;
        ASSERT_EQ(widened_bits(b), host_bits(b)) << "float bits 0x" << std::hex << b;
    }
}

} // namespace
