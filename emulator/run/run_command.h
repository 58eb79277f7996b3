// A command for the run from another thread (the browser page): the
// sensor's state in its own language, the pace, a reset. Carried out on
// the run's thread by RunControl (run_control.h).
#pragma once

#include <string>

namespace veskar::emu {

struct RunCommand {
    enum class Kind { sensor, pause, resume, step, reset, speed };
    Kind kind = Kind::pause;
    std::string sensor_line; // sensor: in the sensor's own language (as --control takes it)
    double speed = 1;        // speed: times real time; 0 for as fast as it goes

    bool operator==(const RunCommand &) const = default;
};

} // namespace veskar::emu
