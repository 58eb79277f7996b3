// Value change dumps (IEEE 1364 §18) as logic analyzers and rp2350-emu write
// them: one-bit wires, a timescale, value changes after #time stamps. x and
// z read as 0, as sigrok reads them (rp2350-emu writes x where the pin drives
// the line high while the sensor already pulls it low). Vectors and reals
// are skipped; a one-bit vector ("b1 !") counts as a wire.
#pragma once

#include <string_view>
#include <vector>

#include "capture.h"

namespace veskar::judge {

// Keeps the channels named in `wanted` (all channel names are listed).
// Throws CaptureError for text that is not a VCD or breaks its rules.
Capture read_vcd(std::string_view text, const std::vector<std::string> &wanted);

} // namespace veskar::judge
