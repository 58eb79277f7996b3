#include "emulator/devices/sio.h"

namespace veskar::emu {

namespace {
// RP2350 datasheet §3.1.11 (the GPIO_HI_* registers at +4 are not modelled).
constexpr std::uint32_t cpuid_offset = 0x000;
constexpr std::uint32_t gpio_out_offset = 0x010;
constexpr std::uint32_t gpio_out_set_offset = 0x018;
constexpr std::uint32_t gpio_out_clr_offset = 0x020;
constexpr std::uint32_t gpio_out_xor_offset = 0x028;
constexpr std::uint32_t gpio_oe_offset = 0x030;
constexpr std::uint32_t gpio_oe_set_offset = 0x038;
constexpr std::uint32_t gpio_oe_clr_offset = 0x040;
constexpr std::uint32_t gpio_oe_xor_offset = 0x048;
constexpr std::uint32_t fifo_st_offset = 0x050;
constexpr std::uint32_t fifo_wr_offset = 0x054;
constexpr std::uint32_t fifo_rd_offset = 0x058;
constexpr std::uint32_t fifo_st_vld = bit(0); // incoming FIFO holds data
constexpr std::uint32_t fifo_st_rdy = bit(1); // outgoing FIFO has room
constexpr std::uint32_t fifo_st_roe = bit(3); // incoming FIFO read while empty
constexpr std::uint32_t core0_id = 0;
} // namespace

std::span<const Register<Sio>> Sio::register_table()
{
    static constexpr Register<Sio> table[] = {
        {.offset = cpuid_offset, .name = "CPUID", .access = Access::ro, .reset = core0_id},
        {.offset = gpio_in_offset, .name = "GPIO_IN", .access = Access::ro, .view = &Sio::input},
        {.offset = gpio_out_offset, .name = "GPIO_OUT", .writable = 0xFFFF'FFFF, .on_write = &Sio::drive_changed},
        {.offset = gpio_out_set_offset, .name = "GPIO_OUT_SET", .access = Access::set_alias, .alias_of = gpio_out_offset},
        {.offset = gpio_out_clr_offset, .name = "GPIO_OUT_CLR", .access = Access::clear_alias, .alias_of = gpio_out_offset},
        {.offset = gpio_out_xor_offset, .name = "GPIO_OUT_XOR", .access = Access::xor_alias, .alias_of = gpio_out_offset},
        {.offset = gpio_oe_offset, .name = "GPIO_OE", .writable = 0xFFFF'FFFF, .on_write = &Sio::drive_changed},
        {.offset = gpio_oe_set_offset, .name = "GPIO_OE_SET", .access = Access::set_alias, .alias_of = gpio_oe_offset},
        {.offset = gpio_oe_clr_offset, .name = "GPIO_OE_CLR", .access = Access::clear_alias, .alias_of = gpio_oe_offset},
        {.offset = gpio_oe_xor_offset, .name = "GPIO_OE_XOR", .access = Access::xor_alias, .alias_of = gpio_oe_offset},
        // Any write clears the sticky flags.
        {.offset = fifo_st_offset, .name = "FIFO_ST", .view = &Sio::fifo_status, .on_write = &Sio::clear_fifo_flags},
        {.offset = fifo_wr_offset, .name = "FIFO_WR", .access = Access::unmodelled},
        {.offset = fifo_rd_offset, .name = "FIFO_RD", .access = Access::ro, .view = &Sio::fifo_front,
         .on_read = &Sio::fifo_pop},
    };
    return table;
}

std::uint32_t Sio::out() const { return regs_.value(gpio_out_offset); }
std::uint32_t Sio::oe() const { return regs_.value(gpio_oe_offset); }

std::uint32_t Sio::input(unsigned) const { return input_(); }

void Sio::drive_changed(const RegisterWrite &w)
{
    if (w.next != w.old && changed_)
        changed_();
}

std::uint32_t Sio::fifo_status(unsigned) const
{
    return (incoming_.empty() ? 0 : fifo_st_vld) | fifo_st_rdy | (read_on_empty_ ? fifo_st_roe : 0);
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
