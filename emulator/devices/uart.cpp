#include "emulator/devices/uart.h"

#include <algorithm>
#include <bit>

namespace veskar::emu {

namespace {
// RP2350 datasheet §12.1.8.
constexpr std::uint32_t dr_offset = 0x00;
constexpr std::uint32_t rsr_offset = 0x04;
constexpr std::uint32_t fr_offset = 0x18;
constexpr std::uint32_t ilpr_offset = 0x20;
constexpr std::uint32_t ibrd_offset = 0x24;
constexpr std::uint32_t fbrd_offset = 0x28;
constexpr std::uint32_t lcr_h_offset = 0x2C;
constexpr std::uint32_t cr_offset = 0x30;
constexpr std::uint32_t ifls_offset = 0x34;
constexpr std::uint32_t imsc_offset = 0x38;
constexpr std::uint32_t icr_offset = 0x44;
constexpr std::uint32_t dmacr_offset = 0x48;

constexpr std::uint32_t fr_busy = bit(3);
constexpr std::uint32_t fr_rxfe = bit(4);
constexpr std::uint32_t fr_txff = bit(5);
constexpr std::uint32_t fr_txfe = bit(7);

constexpr std::uint32_t lcr_brk = bit(0);
constexpr std::uint32_t lcr_pen = bit(1);
constexpr std::uint32_t lcr_eps = bit(2);
constexpr std::uint32_t lcr_stp2 = bit(3);
constexpr std::uint32_t lcr_fen = bit(4);
constexpr unsigned lcr_wlen_high = 6, lcr_wlen_low = 5;
constexpr std::uint32_t lcr_sps = bit(7);
constexpr std::uint32_t lcr_writable = field_mask(7, 0);
constexpr unsigned min_word_bits = 5;

constexpr std::uint32_t cr_uarten = bit(0);
constexpr std::uint32_t cr_lbe = bit(7);
constexpr std::uint32_t cr_txe = bit(8);
constexpr std::uint32_t cr_writable = field_mask(15, 0) & ~field_mask(6, 3);
constexpr std::uint32_t cr_reset = 0x300; // TXE and RXE set, UART off

constexpr std::uint32_t ibrd_mask = field_mask(15, 0);
constexpr std::uint32_t fbrd_mask = field_mask(5, 0);
constexpr std::uint32_t ifls_mask = field_mask(5, 0);
constexpr std::uint32_t ifls_reset = 0x12;
constexpr std::uint32_t imsc_mask = field_mask(10, 0);
constexpr std::uint32_t dmacr_mask = field_mask(2, 0);

// PL011 FIFOs are 32 deep; with FEN clear the FIFO is a one-character holding register.
constexpr unsigned fifo_entries = 32;
// Register names for messages.
constexpr RegisterName register_names[] = {
    {dr_offset, "DR"},
    {rsr_offset, "RSR"},
    {fr_offset, "FR"},
    {ilpr_offset, "ILPR"},
    {ibrd_offset, "IBRD"},
    {fbrd_offset, "FBRD"},
    {lcr_h_offset, "LCR_H"},
    {cr_offset, "CR"},
    {ifls_offset, "IFLS"},
    {imsc_offset, "IMSC"},
    {icr_offset, "ICR"},
    {dmacr_offset, "DMACR"},
};
} // namespace

Uart::Uart(DeviceHost &host, std::function<std::uint64_t()> clk_peri_hz)
    : host_(host), clk_peri_hz_(std::move(clk_peri_hz))
{
    reset_registers();
}

void Uart::reset_registers()
{
    scheduled_.clear();
    unscheduled_.clear();
    ibrd_ = fbrd_ = active_ibrd_ = active_fbrd_ = 0;
    lcr_h_ = 0;
    cr_ = cr_reset;
    ilpr_ = 0;
    ifls_ = ifls_reset;
    imsc_ = 0;
    dmacr_ = 0;
}

bool Uart::transmitter_ready() const
{
    // §12.1.3.2.1: a zero integer divisor is invalid, as is 65535 with a fraction.
    const bool divisor_valid = active_ibrd_ != 0 && !(active_ibrd_ == ibrd_mask && active_fbrd_ != 0);
    return (cr_ & cr_uarten) && (cr_ & cr_txe) && divisor_valid && clk_peri_hz_() != 0;
}

unsigned Uart::fifo_depth() const { return (lcr_h_ & lcr_fen) ? fifo_entries : 1; }

// Characters still in the FIFO (not yet in the shift register).
unsigned Uart::waiting(Picoseconds now) const
{
    unsigned n = static_cast<unsigned>(unscheduled_.size());
    for (auto it = scheduled_.rbegin(); it != scheduled_.rend() && it->start > now; ++it)
        ++n;
    return n;
}

bool Uart::shifting(Picoseconds now) const
{
    for (const TxCharacter &c : scheduled_) {
        if (c.start > now)
            break;
        if (c.end > now)
            return true;
    }
    return false;
}

TxCharacter Uart::frame(std::uint8_t data, Picoseconds start) const
{
    const unsigned word_bits = min_word_bits + field_get(lcr_h_, lcr_wlen_high, lcr_wlen_low);
    const std::uint32_t word = data & ((1u << word_bits) - 1);
    TxCharacter c;
    c.data = data;
    unsigned n = 0;
    std::uint32_t levels = 0; // start bit: 0
    ++n;
    levels |= word << n;
    n += word_bits;
    if (lcr_h_ & lcr_pen) {
        bool parity;
        if (lcr_h_ & lcr_sps)
            parity = !(lcr_h_ & lcr_eps); // stick parity
        else
            parity = (std::popcount(word) & 1) != ((lcr_h_ & lcr_eps) == 0); // even or odd
        levels |= static_cast<std::uint32_t>(parity) << n;
        ++n;
    }
    const unsigned stop_bits = (lcr_h_ & lcr_stp2) ? 2 : 1;
    for (unsigned i = 0; i < stop_bits; ++i)
        levels |= 1u << n++;
    c.bits = static_cast<std::uint8_t>(n);
    c.levels = static_cast<std::uint16_t>(levels);
    // §12.1.3.2.1: one bit lasts 16 * (IBRD + FBRD/64) clk_peri periods.
    const std::uint64_t sixty_fourths = 64ULL * active_ibrd_ + active_fbrd_;
    c.start = start;
    c.end = start + static_cast<Picoseconds>(static_cast<unsigned __int128>(n) * sixty_fourths * ps_per_second /
                                             (4ULL * clk_peri_hz_()));
    return c;
}

void Uart::push(std::uint8_t data)
{
    const Picoseconds now = host_.now();
    if (waiting(now) >= fifo_depth()) {
        ++dropped_; // the PL011 ignores a write to a full FIFO
        return;
    }
    if (!transmitter_ready() || !unscheduled_.empty()) {
        unscheduled_.push_back(data);
        return;
    }
    const Picoseconds start = scheduled_.empty() ? now : std::max(now, scheduled_.back().end);
    scheduled_.push_back(frame(data, start));
}

void Uart::schedule_waiting()
{
    if (!transmitter_ready())
        return;
    const Picoseconds now = host_.now();
    while (!unscheduled_.empty()) {
        const Picoseconds start = scheduled_.empty() ? now : std::max(now, scheduled_.back().end);
        scheduled_.push_back(frame(unscheduled_.front(), start));
        unscheduled_.pop_front();
    }
}

// The transmitter stopped: the character on the line finishes, the rest wait.
void Uart::unschedule_unstarted()
{
    const Picoseconds now = host_.now();
    while (!scheduled_.empty() && scheduled_.back().start > now) {
        unscheduled_.push_front(scheduled_.back().data);
        scheduled_.pop_back();
    }
}

void Uart::clocks_changed()
{
    if (transmitter_ready())
        schedule_waiting();
    else
        unschedule_unstarted();
}

void Uart::drain(Picoseconds now, const std::function<void(const TxCharacter &)> &sink)
{
    while (!scheduled_.empty() && scheduled_.front().end <= now) {
        sink(scheduled_.front());
        scheduled_.pop_front();
    }
}

void Uart::deliver_sent(Picoseconds now)
{
    if (sent_)
        drain(now, sent_);
    if (settled_)
        settled_(std::min(now, oldest_pending_start()));
}

bool Uart::tx_level(Picoseconds now) const
{
    for (const TxCharacter &c : scheduled_) {
        if (c.start > now)
            break;
        if (c.end > now) {
            const unsigned i = static_cast<unsigned>((now - c.start) * c.bits / (c.end - c.start));
            return (c.levels >> i) & 1;
        }
    }
    return true;
}

Picoseconds Uart::next_event(Picoseconds now) const
{
    for (const TxCharacter &c : scheduled_) {
        if (c.start > now)
            return c.start;
        if (c.end > now)
            return c.end;
    }
    return never;
}

std::optional<std::uint32_t> Uart::read(std::uint32_t offset)
{
    deliver_sent(host_.now());
    return peek(offset);
}

std::optional<std::uint32_t> Uart::peek(std::uint32_t offset) const
{
    const Picoseconds now = host_.now();
    switch (offset) {
    case dr_offset: return 0; // nothing is ever received
    case rsr_offset: return 0;
    case fr_offset: {
        const unsigned queued = waiting(now);
        std::uint32_t fr = fr_rxfe;
        if (queued >= fifo_depth())
            fr |= fr_txff;
        if (queued == 0)
            fr |= fr_txfe;
        // BUSY covers the FIFO and the shift register, whether or not the UART is enabled.
        if (queued != 0 || shifting(now))
            fr |= fr_busy;
        return fr;
    }
    case ilpr_offset: return ilpr_;
    case ibrd_offset: return ibrd_;
    case fbrd_offset: return fbrd_;
    case lcr_h_offset: return lcr_h_;
    case cr_offset: return cr_;
    case ifls_offset: return ifls_;
    case imsc_offset: return imsc_;
    case dmacr_offset: return dmacr_;
    default: return std::nullopt;
    }
}

bool Uart::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    deliver_sent(host_.now());
    switch (offset) {
    case dr_offset: push(static_cast<std::uint8_t>(value & mask)); return true;
    case rsr_offset: return true; // clears receive errors; there are none
    case ilpr_offset: ilpr_ = masked_update(ilpr_, value, mask, 0xFF); return true;
    case ibrd_offset: ibrd_ = masked_update(ibrd_, value, mask, ibrd_mask); return true;
    case fbrd_offset: fbrd_ = masked_update(fbrd_, value, mask, fbrd_mask); return true;
    case lcr_h_offset: {
        if (cr_ & cr_uarten) {
            host_.guest_fault("UART0: LCR_H written while the UART is enabled");
            return true;
        }
        const std::uint32_t lcr = masked_update(lcr_h_, value, mask, lcr_writable);
        if (lcr & lcr_brk) {
            host_.guest_fault("UART0: break (LCR_H.BRK) not modelled");
            return true;
        }
        lcr_h_ = lcr;
        // §12.1.3.2: IBRD and FBRD take effect with the LCR_H write.
        active_ibrd_ = ibrd_;
        active_fbrd_ = fbrd_;
        schedule_waiting();
        return true;
    }
    case cr_offset: {
        const std::uint32_t cr = masked_update(cr_, value, mask, cr_writable);
        if (cr & cr_lbe) {
            host_.guest_fault("UART0: loopback (CR.LBE) not modelled");
            return true;
        }
        cr_ = cr;
        clocks_changed();
        return true;
    }
    case ifls_offset: ifls_ = masked_update(ifls_, value, mask, ifls_mask); return true;
    case imsc_offset:
        imsc_ = masked_update(imsc_, value, mask, imsc_mask);
        if (imsc_)
            host_.guest_fault("UART0: interrupts (IMSC " + hex32(imsc_) + ") not modelled");
        return true;
    case icr_offset: return true; // no interrupt is ever raised
    case dmacr_offset:
        dmacr_ = masked_update(dmacr_, value, mask, dmacr_mask);
        if (dmacr_)
            host_.guest_fault("UART0: DMA (DMACR " + hex32(dmacr_) + ") not modelled");
        return true;
    case fr_offset: return true; // read-only
    default: return false;
    }
}

Picoseconds Uart::next_read_change(std::uint32_t offset)
{
    if (offset != fr_offset)
        return any_moment;
    const Picoseconds t = next_event(host_.now());
    return t;
}

void Uart::enter_reset(Picoseconds) { reset_registers(); }

std::span<const RegisterName> Uart::registers() const { return register_names; }

} // namespace veskar::emu
