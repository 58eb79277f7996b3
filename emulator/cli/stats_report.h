// --stats: the run's figures on stderr, for a person to read.
#pragma once

#include "emulator/run/machine.h"

namespace veskar::emu::cli {

void print_stats(const Machine &machine, Stepping stepping, bool gpio_polls_skipped, double wall_seconds);

} // namespace veskar::emu::cli
