// The firmware's main on the host board: start-up order and the report cycle.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "dht11_model.h"
#include "host_firmware.h"

using namespace veskar;

TEST(FirmwareMain, ConfiguresThePinThenReadsOncePerCycle)
{
    sensor::Dht11Model sensor;
    std::vector<std::uint32_t> sleeps;
    host::BoardConfig board;
    board.device = &sensor;
    board.on_sleep_ms = [&](std::uint32_t ms) { sleeps.push_back(ms); };

    EXPECT_EQ(host::run_firmware(board, 3), 3u);

    EXPECT_EQ(sleeps, (std::vector<std::uint32_t>{18, 2000, 18, 2000, 18, 2000}));
    EXPECT_EQ(sensor.exchanges(), 3u);
    const auto &calls = host::pin_calls(host::default_device_pin);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], host::PinCall::init);
    EXPECT_EQ(calls[1], host::PinCall::pull_up);
    // Only the start pulse touches the pin after that: four calls per read.
    EXPECT_EQ(calls.size(), 2u + 3u * 4u);
}
