// --gdb: serving one debugger over the run, within the run's limits.
#pragma once

#include <functional>
#include <optional>

#include "dht11_model.h"
#include "emulator/cli/options.h"
#include "emulator/gdb/tcp_listener.h"
#include "emulator/run/machine.h"
#include "emulator/run/run_stretches.h"
#include "tool_common/interrupt_watch.h"

namespace veskar::emu::cli {

// The core stays halted before its first instruction until a debugger has
// attached and lets it go; the run's limits hold while it is attached.
// Nothing when the run goes on without the debugger; otherwise the exit
// status.
std::optional<int> serve_debugger(gdb::TcpListener &port, Machine &machine, sensor::Dht11Model &sensor,
                                  const tool::InterruptWatch &interrupts, RunStretches &run, const EmuOptions &emu_options,
                                  std::function<void()> restart_pacing);

} // namespace veskar::emu::cli
