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
constexpr std::uint32_t fifo_rd_offset = 0x058;
constexpr std::uint32_t fifo_st_vld = bit(0); // incoming FIFO holds data
constexpr std::uint32_t fifo_st_rdy = bit(1); // outgoing FIFO has room
constexpr std::uint32_t fifo_st_roe = bit(3); // incoming FIFO read while empty
constexpr std::uint32_t core0_id = 0;
// Register names for messages.
constexpr RegisterName register_names[] = {
    {cpuid_offset, "CPUID"},
    {Sio::gpio_in_offset, "GPIO_IN"},
    {gpio_out_offset, "GPIO_OUT"},
    {gpio_out_set_offset, "GPIO_OUT_SET"},
    {gpio_out_clr_offset, "GPIO_OUT_CLR"},
    {gpio_out_xor_offset, "GPIO_OUT_XOR"},
    {gpio_oe_offset, "GPIO_OE"},
    {gpio_oe_set_offset, "GPIO_OE_SET"},
    {gpio_oe_clr_offset, "GPIO_OE_CLR"},
    {gpio_oe_xor_offset, "GPIO_OE_XOR"},
    {fifo_st_offset, "FIFO_ST"},
    {0x054, "FIFO_WR"},
    {fifo_rd_offset, "FIFO_RD"},
};
} // namespace

std::optional<std::uint32_t> Sio::peek(std::uint32_t offset) const
{
    switch (offset) {
    case gpio_in_offset: return input_();
    case cpuid_offset: return core0_id;
    case gpio_out_offset: return out_;
    case gpio_oe_offset: return oe_;
    case fifo_st_offset:
        return (incoming_.empty() ? 0 : fifo_st_vld) | fifo_st_rdy | (read_on_empty_ ? fifo_st_roe : 0);
    case fifo_rd_offset: return incoming_.empty() ? 0 : incoming_.front();
    default: return std::nullopt;
    }
}

// A core read of FIFO_RD takes the word (or notes the read on empty).
std::optional<std::uint32_t> Sio::read(std::uint32_t offset)
{
    if (offset != fifo_rd_offset)
        return peek(offset);
    if (incoming_.empty()) {
        read_on_empty_ = true;
        return 0;
    }
    const std::uint32_t word = incoming_.front();
    incoming_.pop_front();
    return word;
}

bool Sio::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    const std::uint32_t v = value & mask;
    const std::uint32_t old_out = out_, old_oe = oe_;
    switch (offset) {
    case gpio_out_offset: out_ = masked_update(out_, value, mask, 0xFFFF'FFFF); break;
    case gpio_out_set_offset: out_ |= v; break;
    case gpio_out_clr_offset: out_ &= ~v; break;
    case gpio_out_xor_offset: out_ ^= v; break;
    case gpio_oe_offset: oe_ = masked_update(oe_, value, mask, 0xFFFF'FFFF); break;
    case gpio_oe_set_offset: oe_ |= v; break;
    case gpio_oe_clr_offset: oe_ &= ~v; break;
    case gpio_oe_xor_offset: oe_ ^= v; break;
    case fifo_st_offset: read_on_empty_ = false; return true; // any write clears the sticky flags
    case cpuid_offset:
    case fifo_rd_offset:
    case gpio_in_offset: return true; // read-only
    default: return false;
    }
    if ((out_ != old_out || oe_ != old_oe) && changed_)
        changed_();
    return true;
}

std::span<const RegisterName> Sio::registers() const { return register_names; }

} // namespace veskar::emu
