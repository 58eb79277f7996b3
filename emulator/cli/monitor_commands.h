// The emulator's own "monitor" commands for a debugger: the virtual time
// and report cycle, and changes to the DHT11 while the core is halted.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "emulator/gdb/session.h"
#include "emulator/run/machine.h"

namespace veskar::emu {

// Runs "sensor ARGS" (ARGS may be empty) and returns the line to show.
using SensorCommand = std::function<std::string(std::string_view args)>;

gdb::MonitorHandler machine_monitor(const Machine &machine, SensorCommand sensor);

} // namespace veskar::emu
