#include "emulator/chip/chip.h"

#include <array>

#include "emulator/image/address_map.h"
#include "emulator/core/stack_scan.h"

namespace veskar::emu {

namespace {

// The bus's windows: few large regions keep Unicorn's region lookup short.
// Slots with no modelled block answer as unmodelled.
constexpr std::array bus_windows = {
    BusWindow{address::apb_window_base, address::apb_window_end, address::block_shift},
    BusWindow{address::ahb_window_base, address::ahb_window_end, address::block_shift},
    BusWindow{address::sio_base, address::sio_base + address::sio_span, address::sio_shift},
    BusWindow{address::scs_base, address::scs_base + address::scs_span, address::scs_shift},
};

// Power-on to the image's first instruction. Not published; the parts that
// are known (RP2350 datasheet §7.6.1.1 and the boot ROM's flash path): the
// power-on reset delay of 3-10 us, about 100 us to clear USB RAM, nine strap
// samples of 1 us, the TRNG start-up of about 11.8k ROSC-clocked cycles
// (about 1 ms at A2's ROSC speed, 0.25 ms on A3/A4), one 512-byte flash
// read, plus the ROM's other work. Their sum puts the total between 1 and
// 3 ms; the model takes 2 ms on A2 and 1 ms on A3/A4, whose ROSC runs about
// four times faster.
Picoseconds boot_rom_time(Stepping stepping) { return stepping == Stepping::a2 ? milliseconds(2) : milliseconds(1); }

// A summarised GPIO loop never reads the same input three times, so the
// skip would never see a loop to act on: skipping replaces summarising.
ChipConfig in_force(ChipConfig config)
{
    if (config.skip_gpio_polls)
        config.summarise_gpio_polls = false;
    return config;
}

} // namespace

// The core and the bus observe each other (the bus reports register reads
// to the core's poll recogniser; the core maps the bus's windows): the bus
// is given the core before the core is built, and uses it only once the core
// runs.
Chip::Chip(const FlashImage &image, const ChipConfig &config, const BoardWiring &board, CoreRunner &runner)
    : DeviceContext(clock_),
      clock_(Rosc(config.stepping).hz(0)),
      nvic_(*this, events_, [this] { return core_.primask(); }),
      devices_(config, board,
               PeripheralContext{*this, events_, nvic_, find_entry_point(image).vector_table,
                                 [this] {
                                     clock_.set_hz(devices_.clocks.clk_sys_hz());
                                     core_.clock_changed();
                                 }}),
      bus_(devices_.memory_map(), bus_windows,
           BusContext{clock_, devices_.resets, *this, watches_, core_, config.strict}),
      flash_(devices_.qmi, clock_),
      core_(image, in_force(config),
            CoreContext{runner, *this, devices_.sio, clock_, bus_, flash_, devices_.scs, devices_.pins, watches_})
{
    clock_.set_hz(devices_.clocks.clk_sys_hz());
    // The ROM's own run comes first.
    rom_time_ = boot_rom_time(config.stepping);
    clock_.advance_to(rom_time_);
    devices_.resets.released_by_boot_rom(rom_time_);
}

void Chip::advance_to(Picoseconds t)
{
    core_.advance_to(t);
    events_.run_due(t);
}

std::optional<Picoseconds> Chip::wfe_wake_time()
{
    core_.stopped_at_wfe();
    if (core_.fault() || nvic_.take_event())
        return std::nullopt;
    const Picoseconds wake = events_.next_wake([this](unsigned irq) { return nvic_.wakes_on(irq); });
    if (wake == never) {
        core_.fault_at_wfe("WFE with nothing left to wake the core (no scheduled event raises an interrupt that is "
                           "enabled in the NVIC or, with SCR.SEVONPEND, becomes pending)");
        return std::nullopt;
    }
    return wake;
}

std::uint32_t Chip::stack_high_water() const
{
    return veskar::emu::stack_high_water(core_.initial_sp(), [this](std::uint32_t from, std::span<std::uint8_t> out) {
        return core_.debug_read(from, out);
    });
}

} // namespace veskar::emu
