#include "emulator/chip/peripherals.h"

#include "emulator/image/address_map.h"

namespace veskar::emu {

namespace {
// RP2350 datasheet §3.2: TIMER0_IRQ_0-3 are IRQs 0-3.
constexpr unsigned timer0_irq_0 = 0;
} // namespace

Peripherals::Peripherals(const ChipConfig &config, const BoardWiring &board, const PeripheralContext &context)
    : rosc(config.stepping),
      xosc(context.device_context, board.crystal_hz),
      pll_sys(context.device_context, xosc),
      clocks(context.device_context, config.stepping, ClockSources{rosc, xosc, pll_sys}),
      resets(context.device_context),
      ticks(context.device_context, [this] { return clocks.clk_ref_hz(); }),
      timer(context.device_context, context.events, InterruptOutputs(context.nvic, timer0_irq_0),
            [this] { return ticks.schedule(Ticks::timer0); },
            [this] { return clocks.clk_sys_hz(); }, config.timer_start),
      pads(context.device_context),
      io(context.device_context),
      uart(context.device_context, context.events, [this] { return clocks.clk_peri_hz(); }),
      sio(context.device_context, pins), // the pins are built next: the SIO only keeps them
      pins(context.device_context, io, pads, sio, uart, board.line_gpio, *board.line),
      scs(context.vector_table, context.nvic)
{
    board.line->schedule_changes_on(context.events);
    wire(context.clk_sys_changed);
}

std::vector<MappedBlock> Peripherals::memory_map()
{
    return {
        {address::clocks_base, &clocks, std::nullopt, BusAccess::io},
        {address::resets_base, &resets, std::nullopt, BusAccess::io},
        {address::io_bank0_base, &io, reset_bit::io_bank0, BusAccess::io},
        {address::pads_bank0_base, &pads, reset_bit::pads_bank0, BusAccess::io},
        {address::xosc_base, &xosc, std::nullopt, BusAccess::io},
        {address::pll_sys_base, &pll_sys, reset_bit::pll_sys, BusAccess::io},
        {address::uart0_base, &uart, reset_bit::uart0, BusAccess::io},
        {address::timer0_base, &timer, reset_bit::timer0, BusAccess::io},
        {address::ticks_base, &ticks, std::nullopt, BusAccess::io},
        {address::sio_base, &sio, std::nullopt, BusAccess::sio},
        {address::scs_base, &scs, std::nullopt, BusAccess::ppb},
        {address::xip_qmi_base, &qmi, std::nullopt, BusAccess::io},
        {address::boot_ram_base, &boot_ram, std::nullopt, BusAccess::io},
    };
}

void Peripherals::wire(std::function<void()> clk_sys_changed)
{
    for (const MappedBlock &b : memory_map())
        if (b.reset_bit)
            resets.attach(*b.reset_bit, *b.block);

    xosc.on_change([this] {
        pll_sys.reference_changed();
        clocks.source_changed();
    });
    pll_sys.on_change([this] { clocks.source_changed(); });
    clocks.on_change([this, clk_sys_changed = std::move(clk_sys_changed)] {
        clk_sys_changed();
        ticks.clk_ref_changed();
        timer.rate_changed();
        uart.clocks_changed();
    });
    ticks.on_change([this](unsigned generator) {
        if (generator == Ticks::timer0)
            timer.rate_changed();
    });
    uart.on_sent(pins);
    io.on_change([this](unsigned gpio) { pins.pin_changed(gpio); });
    pads.on_change([this](unsigned gpio) { pins.pin_changed(gpio); });
    sio.on_change([this] { pins.sio_changed(); });
}

} // namespace veskar::emu
