#include "emulator/devices/ticks.h"

#include <string>

namespace veskar::emu {

namespace {
// RP2350 datasheet §8.5.2: generator n has CTRL, CYCLES and COUNT at n * 0xC.
constexpr std::uint32_t generator_stride = 0xC;
constexpr std::uint32_t ctrl_offset = 0x0;
constexpr std::uint32_t cycles_offset = 0x4;
constexpr std::uint32_t count_offset = 0x8;
constexpr std::uint32_t ctrl_enable = bit(0);
constexpr std::uint32_t ctrl_running = bit(1);
constexpr std::uint32_t cycles_mask = field_mask(8, 0);
constexpr const char *generator_names[] = {"PROC0", "PROC1", "TIMER0", "TIMER1", "WATCHDOG", "RISCV"};
constexpr std::string_view generator_register_names[] = {"_CTRL", "_CYCLES", "_COUNT"};
} // namespace

Ticks::Ticks(DeviceHost &host, std::function<std::uint64_t()> clk_ref_hz)
    : host_(host), clk_ref_hz_(std::move(clk_ref_hz))
{
}

void Ticks::restart(unsigned n)
{
    Generator &g = generators_[n];
    const std::uint64_t hz = clk_ref_hz_();
    g.schedule.running = g.enabled && g.cycles != 0 && hz != 0;
    if (g.schedule.running) {
        g.schedule.period = cycles_to_ps(g.cycles, hz);
        g.schedule.phase = host_.now() + g.schedule.period;
    }
    if (changed_)
        changed_(n);
}

void Ticks::clk_ref_changed()
{
    for (unsigned n = 0; n < generator_count; ++n) {
        const Generator &g = generators_[n];
        const std::uint64_t hz = clk_ref_hz_();
        const bool running = g.enabled && g.cycles != 0 && hz != 0;
        if (running != g.schedule.running || (running && g.schedule.period != cycles_to_ps(g.cycles, hz)))
            restart(n);
    }
}

std::optional<std::uint32_t> Ticks::peek(std::uint32_t offset) const
{
    const unsigned n = offset / generator_stride;
    if (n >= generator_count)
        return std::nullopt;
    const Generator &g = generators_[n];
    switch (offset % generator_stride) {
    case ctrl_offset: return (g.enabled ? ctrl_enable : 0) | (g.schedule.running ? ctrl_running : 0);
    case cycles_offset: return g.cycles;
    case count_offset: {
        if (!g.schedule.running)
            return 0;
        // Counts clk_ref cycles down to the next tick.
        const Picoseconds now = host_.now();
        const Picoseconds since = now >= g.schedule.phase ? (now - g.schedule.phase) % g.schedule.period
                                                          : g.schedule.period - (g.schedule.phase - now);
        const std::uint64_t left = ps_to_cycles(g.schedule.period - since, clk_ref_hz_());
        return static_cast<std::uint32_t>(left) & cycles_mask;
    }
    default: return std::nullopt;
    }
}

bool Ticks::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    const unsigned n = offset / generator_stride;
    if (n >= generator_count)
        return false;
    Generator &g = generators_[n];
    switch (offset % generator_stride) {
    case ctrl_offset: {
        const bool enabled = (masked_update(g.enabled ? ctrl_enable : 0, value, mask, ctrl_enable) & ctrl_enable) != 0;
        if (enabled != g.enabled) {
            g.enabled = enabled;
            restart(n);
        }
        return true;
    }
    case cycles_offset: {
        const std::uint32_t cycles = masked_update(g.cycles, value, mask, cycles_mask);
        if (cycles == g.cycles)
            return true;
        // §8.5.1: stop the generator before changing its divisor.
        if (g.enabled) {
            host_.guest_fault(std::string("TICKS: ") + generator_names[n] + "_CYCLES changed while the generator runs");
            return true;
        }
        g.cycles = cycles;
        return true;
    }
    case count_offset: return true; // read-only
    default: return false;
    }
}

std::string Ticks::register_name(std::uint32_t offset) const
{
    const unsigned n = offset / generator_stride;
    if (n >= std::size(generator_names) || offset % 4 != 0)
        return {};
    return std::string(generator_names[n]) + std::string(generator_register_names[offset % generator_stride / 4]);
}

} // namespace veskar::emu
