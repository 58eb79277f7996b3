// The emulated board as a scenario sees it: the pins' levels, the sensor it
// changes and asks, and TIMER0's count.
#pragma once

#include "dht11_model.h"
#include "emulator/run/machine.h"
#include "scenario_run.h"
#include "tool_common/run_referee.h"

namespace veskar::emu {

class ScenarioBoard final : public scenario::Board {
public:
    ScenarioBoard(Machine &machine, sensor::Dht11Model &sensor) : machine_(machine), sensor_(sensor) {}
    bool pin_level(unsigned gpio) override { return machine_.pin_level(gpio); }
    void change_sensor(const sensor::SensorChange &change) override { sensor::apply(change, sensor_); }
    std::optional<scenario::SensorAnswer> last_sensor_answer() override { return tool::sensor_answer(sensor_); }
    std::uint64_t counter_us(Picoseconds at) override { return machine_.timer_count(at); }

private:
    Machine &machine_;
    sensor::Dht11Model &sensor_;
};

} // namespace veskar::emu
