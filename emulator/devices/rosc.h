// The ring oscillator, as the boot ROM leaves it. Its registers are not
// modelled: the firmware only moves clocks away from it.
#pragma once

#include "emulator/devices/clock_source.h"
#include "emulator/time/stepping.h"

namespace veskar::emu {

class Rosc final : public ClockSource {
public:
    explicit Rosc(Stepping stepping) : hz_(stepping == Stepping::a2 ? a2_hz : a4_hz) {}
    std::uint64_t hz(Picoseconds) const override { return hz_; }
    Picoseconds running_from() const override { return 0; }

private:
    // Nominal output after the ROSC divider the boot ROM sets (RP2350
    // datasheet §8.3.1, Appendix C): A2 divides by 8 (about 11 MHz), A3/A4
    // by 2 (about 48 MHz). Real parts spread widely around these.
    static constexpr std::uint64_t a2_hz = 11'000'000;
    static constexpr std::uint64_t a4_hz = 48'000'000;
    std::uint64_t hz_;
};

} // namespace veskar::emu
