// Chip steppings differ in the clock state the boot ROM leaves at image entry
// (RP2350 datasheet Appendix C, §8.1.7). A3 and A4 share that state (the A3
// boot ROM brought the change); a3 is kept apart only so that the run names
// the stepping it was given.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace veskar::emu {

enum class Stepping { a2, a3, a4 };

std::optional<Stepping> parse_stepping(std::string_view text);
std::string_view to_string(Stepping stepping);

} // namespace veskar::emu
