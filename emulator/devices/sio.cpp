#include "emulator/devices/sio.h"

namespace veskar::emu {

namespace {
using namespace sio_reg;

// FIFO_ST fields (RP2350 datasheet §3.1.11).
constexpr Field fifo_st_vld{0, 0, "VLD"}; // incoming FIFO holds data
constexpr Field fifo_st_rdy{1, 1, "RDY"}; // outgoing FIFO has room
constexpr Field fifo_st_roe{3, 3, "ROE"}; // incoming FIFO read while empty
constexpr Field gpio_bits{31, 0, "GPIO"};
constexpr std::uint32_t core0_id = 0;
} // namespace

std::span<const Register<Sio>> Sio::register_table()
{
    static constexpr Register<Sio> table[] = {
        {.offset = cpuid, .name = "CPUID", .access = Access::ro, .reset = core0_id},
        {.offset = gpio_in, .name = "GPIO_IN", .access = Access::ro, .view = &Sio::input,
         .next_change = &Sio::next_input},
        {.offset = gpio_out, .name = "GPIO_OUT", .writable = gpio_bits.mask(), .on_write = &Sio::drive_changed},
        {.offset = gpio_out_set, .name = "GPIO_OUT_SET", .access = Access::set_alias, .alias_of = gpio_out},
        {.offset = gpio_out_clr, .name = "GPIO_OUT_CLR", .access = Access::clear_alias, .alias_of = gpio_out},
        {.offset = gpio_out_xor, .name = "GPIO_OUT_XOR", .access = Access::xor_alias, .alias_of = gpio_out},
        {.offset = gpio_oe, .name = "GPIO_OE", .writable = gpio_bits.mask(), .on_write = &Sio::drive_changed},
        {.offset = gpio_oe_set, .name = "GPIO_OE_SET", .access = Access::set_alias, .alias_of = gpio_oe},
        {.offset = gpio_oe_clr, .name = "GPIO_OE_CLR", .access = Access::clear_alias, .alias_of = gpio_oe},
        {.offset = gpio_oe_xor, .name = "GPIO_OE_XOR", .access = Access::xor_alias, .alias_of = gpio_oe},
        // Any write clears the sticky flags.
        {.offset = fifo_st, .name = "FIFO_ST", .view = &Sio::fifo_status, .on_write = &Sio::clear_fifo_flags},
        {.offset = fifo_wr, .name = "FIFO_WR", .access = Access::unmodelled},
        {.offset = fifo_rd, .name = "FIFO_RD", .access = Access::ro, .view = &Sio::fifo_front,
         .on_read = &Sio::fifo_pop},
    };
    return table;
}

std::uint32_t Sio::out() const { return regs_.value(gpio_out); }
std::uint32_t Sio::oe() const { return regs_.value(gpio_oe); }

// GPIO_IN is nearly all of the SIO's reads (the sensor's wait loops poll
// it): it goes straight to the hook its declaration names, as the table
// would send it, without the lookup. Its name and peeks, and every other
// offset, come from the table.
std::optional<std::uint32_t> Sio::read(std::uint32_t offset)
{
    if (offset == gpio_in)
        return input(0);
    return read_declared(offset);
}

// Out of line, so that GPIO_IN's read keeps a small frame.
std::optional<std::uint32_t> Sio::read_declared(std::uint32_t offset) { return DeclaredRegisters::read(offset); }

std::uint32_t Sio::input(unsigned) const { return inputs_.gpio_in(); }
Picoseconds Sio::next_input(unsigned) const { return inputs_.next_input_change(context_.now()); }

void Sio::drive_changed(const RegisterWrite &w)
{
    if (w.next != w.old && changed_)
        changed_();
}

std::uint32_t Sio::fifo_status(unsigned) const
{
    return (incoming_.empty() ? 0 : fifo_st_vld.mask()) | fifo_st_rdy.mask() |
           (read_on_empty_ ? fifo_st_roe.mask() : 0);
}

void Sio::clear_fifo_flags(const RegisterWrite &) { read_on_empty_ = false; }

std::uint32_t Sio::fifo_front(unsigned) const { return incoming_.empty() ? 0 : incoming_.front(); }

// A core read of FIFO_RD takes the word (or notes the read on empty).
std::uint32_t Sio::fifo_pop(unsigned)
{
    if (incoming_.empty()) {
        read_on_empty_ = true;
        return 0;
    }
    const std::uint32_t word = incoming_.front();
    incoming_.pop_front();
    return word;
}

} // namespace veskar::emu
