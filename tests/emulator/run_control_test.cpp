// The run's control: commands posted from another thread wait until the
// run's thread looks (a progress report, or between stretches), are carried
// out there in the order posted, and a reset waits for the end of the
// stretch; the queue is bounded.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "emulator/run/run_control.h"
#include "emulator_test_support.h"

namespace {

using namespace veskar;
using namespace veskar::emu;
using namespace std::chrono_literals;

TEST(RunControl, CommandsFromAnotherThreadRunOnTheRunsThreadAndAResetBetweenStretches)
{
    sensor::Dht11Model model(sensor::Dht11Config{});
    Machine machine(load_image(emu_test::real_elf().string()), {}, &model);
    RunControl control(machine, model, RunPace::unpaced, nullptr);
    machine.add_progress_listener([&control](Picoseconds t) { control.keep_pace(t); });
    const std::thread::id run_thread = std::this_thread::get_id();
    std::vector<RunCommand::Kind> carried_out;
    bool on_run_thread = true;
    control.on_carried_out([&](RunCommand::Kind kind) {
        carried_out.push_back(kind);
        on_run_thread = on_run_thread && std::this_thread::get_id() == run_thread;
    });
    int resets = 0;
    control.on_reset([&] { ++resets; });

    std::optional<std::future<RunCommandResult>> warmer, refused, reset;
    std::thread page([&] {
        warmer = control.post({RunCommand::Kind::sensor, "temperature 30.5"});
        refused = control.post({RunCommand::Kind::sensor, "temperature 900"});
        reset = control.post({RunCommand::Kind::reset});
    });
    page.join();
    ASSERT_TRUE(warmer && refused && reset);
    EXPECT_EQ(warmer->wait_for(0s), std::future_status::timeout) << "nothing runs before the run's thread looks";

    EXPECT_EQ(machine.run(3).reason, StopReason::stop_requested) << "the reset ends the stretch at once";
    EXPECT_LT(machine.cycles_completed(), 1u);
    const RunCommandResult taken = warmer->get();
    EXPECT_FALSE(taken.refused) << taken.line;
    EXPECT_EQ(taken.sensor.frame[2], 30);
    EXPECT_EQ(taken.sensor.frame[3], 5);
    const RunCommandResult out_of_range = refused->get();
    EXPECT_TRUE(out_of_range.refused) << out_of_range.line;
    EXPECT_EQ(out_of_range.sensor.frame[2], 30) << "a refused change leaves the sensor as it was";
    EXPECT_EQ(reset->get().line, "reset");
    EXPECT_EQ(carried_out, (std::vector{RunCommand::Kind::sensor, RunCommand::Kind::sensor, RunCommand::Kind::reset}));
    EXPECT_TRUE(on_run_thread);

    EXPECT_EQ(resets, 0) << "the reset waits for the end of the stretch";
    const Picoseconds stopped_at = machine.now();
    EXPECT_GT(stopped_at, 0u);
    EXPECT_TRUE(control.between_stretches());
    EXPECT_EQ(resets, 1);
    EXPECT_LT(machine.now(), stopped_at) << "the machine starts over";
    EXPECT_FALSE(control.between_stretches()) << "one reset for one command";
    EXPECT_EQ(machine.run(1).reason, StopReason::cycles_reached);
}

TEST(RunControl, TheQueueIsBoundedAndRefusesWhatDoesNotFit)
{
    sensor::Dht11Model model(sensor::Dht11Config{});
    Machine machine(load_image(emu_test::real_elf().string()), {}, &model);
    RunControl control(machine, model, RunPace::unpaced, nullptr);
    std::vector<std::future<RunCommandResult>> waiting;
    for (std::size_t i = 0; i < CommandQueue::capacity; ++i) {
        auto answer = control.post({RunCommand::Kind::speed, "", 10});
        ASSERT_TRUE(answer) << i;
        waiting.push_back(std::move(*answer));
    }
    EXPECT_FALSE(control.post({RunCommand::Kind::pause})) << "one past the capacity";
    EXPECT_FALSE(control.between_stretches());
    for (auto &answer : waiting)
        EXPECT_EQ(answer.get().line, "speed set");
    EXPECT_EQ(control.pace().speed(), 10);
    EXPECT_TRUE(control.post({RunCommand::Kind::pause})) << "room again once carried out";
}

} // namespace
