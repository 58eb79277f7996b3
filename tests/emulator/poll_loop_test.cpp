// The recogniser behind summarised GPIO polls: it must take the driver's
// loop as it is compiled, and refuse every loop whose iterations would not
// all do the same (a second changing register, a step other than one, a
// read of something else, an exit on this very read).

#include <gtest/gtest.h>

#include <map>

#include "emulator/core/poll_loop.h"

namespace {

using veskar::emu::CoreRegisters;
using veskar::emu::recognise_poll_loop;

constexpr std::uint32_t head = 0x100001E6;
constexpr std::uint32_t gpio_in = 0xD0000004;

// The firmware's wait_for_level loop as arm-none-eabi-gcc emits it.
std::map<std::uint32_t, std::uint16_t> driver_loop()
{
    return {
        {0x100001E6, 0x6862}, // ldr   r2, [r4, #4]     GPIO_IN
        {0x100001E8, 0x40CA}, // lsrs  r2, r1
        {0x100001EA, 0xF002}, // and.w r2, r2, #1
        {0x100001EC, 0x0201},
        {0x100001EE, 0x4282}, // cmp   r2, r0
        {0x100001F0, 0xD001}, // beq   0x100001F6
        {0x100001F2, 0x2001}, // movs  r0, #1           (left the level)
        {0x100001F4, 0xBD10}, // pop   {r4, pc}
        {0x100001F6, 0x3B01}, // subs  r3, #1
        {0x100001F8, 0xD1F5}, // bne   0x100001E6
    };
}

CoreRegisters waiting_for_level_one()
{
    CoreRegisters regs;
    regs.r[0] = 1;          // the level waited through
    regs.r[1] = 4;          // the pin
    regs.r[3] = 10000;      // polls left
    regs.r[4] = 0xD0000000; // SIO
    regs.r[15] = head;
    return regs;
}

TEST(PollLoop, TakesTheDriversLoopAndRefusesImpureOnes)
{
    auto recognise = [](std::map<std::uint32_t, std::uint16_t> code, CoreRegisters regs, std::uint32_t value,
                        bool *elsewhere = nullptr) {
        return recognise_poll_loop([&](std::uint32_t at) { return code.count(at) ? code[at] : std::uint16_t{0}; },
                                   regs, gpio_in, value, elsewhere);
    };
    const std::uint32_t pin_high = 1u << 4;

    const auto loop = recognise(driver_loop(), waiting_for_level_one(), pin_high);
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->counter, 3u);
    EXPECT_EQ(loop->instructions, 7u);
    EXPECT_EQ(loop->cycles, 9u); // seven single-cycle instructions, two taken branches
    EXPECT_EQ(loop->after_one.r[3], 9999u);
    EXPECT_EQ(loop->after_one.r[2], 1u);

    // The pin already left the level: this iteration leaves the loop.
    EXPECT_FALSE(recognise(driver_loop(), waiting_for_level_one(), 0));
    // One poll left: the count runs out in this iteration.
    CoreRegisters last = waiting_for_level_one();
    last.r[3] = 1;
    EXPECT_FALSE(recognise(driver_loop(), last, pin_high));
    // Counting down by two is not one poll an iteration.
    auto by_two = driver_loop();
    by_two[0x100001F6] = 0x3B02;
    EXPECT_FALSE(recognise(by_two, waiting_for_level_one(), pin_high));
    // A second register counting too: iterations differ in more than the count.
    auto two_counters = driver_loop();
    two_counters[0x100001E8] = 0x3D01; // subs r5, #1 instead of the shift
    EXPECT_FALSE(recognise(two_counters, waiting_for_level_one(), pin_high));
    // Polling another register is not a GPIO poll, and never will be.
    CoreRegisters elsewhere = waiting_for_level_one();
    elsewhere.r[4] = 0xD0000008;
    bool reads_elsewhere = false;
    EXPECT_FALSE(recognise(driver_loop(), elsewhere, pin_high, &reads_elsewhere));
    EXPECT_TRUE(reads_elsewhere);
}

} // namespace
