// SIO: the core's single-cycle GPIO registers (RP2350 datasheet §3.1.11),
// and core 0's side of the inter-core FIFOs (§3.1.5). No atomic aliases
// here: SIO has its own SET/CLR/XOR registers.
#pragma once

#include <deque>
#include <functional>

#include "emulator/bus/register_table.h"
#include "emulator/devices/gpio_inputs.h"

namespace veskar::emu {

// SIO's registers the model has, by offset (RP2350 datasheet §3.1.11; the
// GPIO_HI_* registers are not modelled).
namespace sio_reg {
enum Offset : std::uint32_t {
    cpuid = 0x000,
    gpio_in = 0x004,
    gpio_out = 0x010,
    gpio_out_set = 0x018,
    gpio_out_clr = 0x020,
    gpio_out_xor = 0x028,
    gpio_oe = 0x030,
    gpio_oe_set = 0x038,
    gpio_oe_clr = 0x040,
    gpio_oe_xor = 0x048,
    fifo_st = 0x050,
    fifo_wr = 0x054,
    fifo_rd = 0x058,
};
} // namespace sio_reg

class Sio final : public DeclaredRegisters<Sio> {
public:
    // `inputs` (not owned; it may be built after the SIO, and outlives it)
    // give GPIO_IN at the moment of the read and the earliest time it may
    // read differently (a polling loop on GPIO_IN can skip to it).
    Sio(DeviceContext &context, GpioInputs &inputs) : context_(context), inputs_(inputs) {}

    // GPIO_OUT or GPIO_OE changed.
    void on_change(std::function<void()> callback) { changed_ = std::move(callback); }

    std::uint32_t out() const;
    std::uint32_t oe() const;

    static std::span<const Register<Sio>> register_table();
    std::string_view name() const override { return "SIO"; }
    std::optional<std::uint32_t> read(std::uint32_t offset) override;

private:
    std::uint32_t input(unsigned) const;
    Picoseconds next_input(unsigned) const;
    void drive_changed(const RegisterWrite &w);
    std::uint32_t fifo_status(unsigned) const;
    void clear_fifo_flags(const RegisterWrite &w);
    std::uint32_t fifo_front(unsigned) const;
    std::uint32_t fifo_pop(unsigned);

    std::optional<std::uint32_t> read_declared(std::uint32_t offset);

    DeviceContext &context_;
    GpioInputs &inputs_;
    std::function<void()> changed_;
    // Core 1, before it waits in the boot ROM to be launched, pushes a 0
    // into core 0's incoming FIFO (four entries deep). Core 0's outgoing
    // FIFO would reach core 1's ROM loop, which is not modelled: writes to
    // FIFO_WR are unmodelled.
    std::deque<std::uint32_t> incoming_{0};
    bool read_on_empty_ = false; // FIFO_ST.ROE, sticky
};

} // namespace veskar::emu
