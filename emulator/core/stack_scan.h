// How deep the program's stack ever grew: SRAM starts painted, and the
// deepest overwritten word below the initial SP shows the depth.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

namespace veskar::emu {

// Words the start-up code has never written read as this. RAM contents are
// undefined at entry, so any pattern is as good as the real chip's.
constexpr std::uint32_t stack_paint = 0xA5C3'5A3C;

// Bytes below `initial_sp` the program ever wrote; `read` fills words from
// SRAM. Reads only the stack and a short gap below it, so a caller may ask
// every cycle.
std::uint32_t stack_high_water(std::uint32_t initial_sp,
                               const std::function<bool(std::uint32_t, std::span<std::uint8_t>)> &read);

} // namespace veskar::emu
