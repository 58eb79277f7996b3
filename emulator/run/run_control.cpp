/*
 * Carries out commands posted from any thread on the run's thread. post wraps each command in a
 * closure that fulfils a promise, and the queue runs that closure when the pace is kept or between
 * stretches. carry_out then applies the command to the sensor, to the pace or to the reset flag. A
 * reset only sets the flag and asks the machine to stop, and between_stretches does the reset
 * itself once the stretch has ended.
 */
#include "emulator/run/run_control.h"

#include <memory>

#include "sensor/sensor_command.h"

namespace veskar::emu {

RunControl::RunControl(Machine &machine, sensor::Dht11Model &sensor, double speed, std::function<bool()> leave)
    : machine_(machine),
      sensor_(sensor),
      // A reset waits for the end of the stretch: the pause lets go of it.
      pace_(commands_, speed, [this, leave = std::move(leave)] { return reset_due_ || (leave && leave()); })
{
}

std::optional<std::future<RunCommandResult>> RunControl::post(RunCommand command)
{
    // The promise is shared so the queued closure can keep it after this call returns; a refused
    // post drops the future unanswered.
    auto result = std::make_shared<std::promise<RunCommandResult>>();
    std::future<RunCommandResult> answer = result->get_future();
    if (!commands_.post([this, command = std::move(command), result] { result->set_value(carry_out(command)); }))
        return std::nullopt;
    return answer;
}

RunCommandResult RunControl::carry_out(const RunCommand &command)
{
    using Kind = RunCommand::Kind;
    RunCommandResult result;
    switch (command.kind) {
    case Kind::sensor: {
        const sensor::ControlReply reply = sensor::control_sensor(command.sensor_line, sensor_);
        result.line = reply.line;
        result.refused = !reply.accepted;
        break;
    }
    case Kind::pause: pace_.pause(); result.line = "paused"; break;
    case Kind::resume: pace_.resume(); result.line = "running"; break;
    case Kind::step: pace_.step(); result.line = "stepped"; break;
    case Kind::speed: pace_.set_speed(command.speed); result.line = "speed set"; break;
    case Kind::reset:
        // Between stretches: the run loop stops at once for it.
        reset_due_ = true;
        machine_.request_stop();
        result.line = "reset";
        break;
    }
    // Every result carries the sensor's settings as they stand after the command, whatever its
    // kind.
    result.sensor = sensor_.config();
    for (const auto &listener : carried_out_)
        listener(command.kind);
    return result;
}

bool RunControl::between_stretches()
{
    commands_.run_pending();
    if (!reset_due_)
        return false;
    reset_due_ = false;
    machine_.reset();
    // reset() brings virtual time back to zero, so the pace clock starts again from there instead
    // of measuring against the time before the reset.
    pace_.restart(machine_.now());
    for (const auto &listener : reset_)
        listener();
    return true;
}

} // namespace veskar::emu
