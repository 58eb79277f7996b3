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
constexpr Field lcr_wlen{6, 5};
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
} // namespace

std::span<const Register<Uart>> Uart::register_table()
{
    static constexpr Register<Uart> table[] = {
        // Nothing is ever received: DR reads 0.
        {.offset = dr_offset, .name = "DR", .on_write = &Uart::transmit},
        // A write clears the receive errors; there are none.
        {.offset = rsr_offset, .name = "RSR", .access = Access::ro},
        {.offset = fr_offset, .name = "FR", .access = Access::ro, .view = &Uart::flags},
        {.offset = ilpr_offset, .name = "ILPR", .writable = field_mask(7, 0)},
        {.offset = ibrd_offset, .name = "IBRD", .writable = ibrd_mask},
        {.offset = fbrd_offset, .name = "FBRD", .writable = fbrd_mask},
        {.offset = lcr_h_offset,
         .name = "LCR_H",
         .writable = lcr_writable,
         .accept = &Uart::accept_line_control,
         .on_write = &Uart::line_control_written},
        {.offset = cr_offset,
         .name = "CR",
         .reset = cr_reset,
         .writable = cr_writable,
         .accept = &Uart::accept_control,
         .on_write = &Uart::control_written},
        {.offset = ifls_offset, .name = "IFLS", .reset = ifls_reset, .writable = ifls_mask},
        {.offset = imsc_offset, .name = "IMSC", .writable = imsc_mask, .on_write = &Uart::interrupts_masked},
        // No interrupt is ever raised: nothing to clear.
        {.offset = icr_offset, .name = "ICR", .access = Access::wo},
        {.offset = dmacr_offset, .name = "DMACR", .writable = dmacr_mask, .on_write = &Uart::dma_written},
    };
    return table;
}

Uart::Uart(DeviceHost &host, EventScheduler &events, std::function<std::uint64_t()> clk_peri_hz)
    : host_(host),
      clk_peri_hz_(std::move(clk_peri_hz)),
      events_(events),
      end_event_(events.add_source([this](Picoseconds at) { deliver_sent(at); }))
{
}

// The oldest character on the line ends next: scheduled whenever the line's
// first character changes (and only then, as register accesses come often).
void Uart::schedule_end() { events_.schedule(end_event_, scheduled_.empty() ? never : scheduled_.front().end); }

std::uint32_t Uart::lcr_h() const { return regs_.value(lcr_h_offset); }
std::uint32_t Uart::cr() const { return regs_.value(cr_offset); }

bool Uart::transmitter_ready() const
{
    // §12.1.3.2.1: a zero integer divisor is invalid, as is 65535 with a fraction.
    const bool divisor_valid = active_ibrd_ != 0 && !(active_ibrd_ == ibrd_mask && active_fbrd_ != 0);
    return (cr() & cr_uarten) && (cr() & cr_txe) && divisor_valid && clk_peri_hz_() != 0;
}

unsigned Uart::fifo_depth() const { return (lcr_h() & lcr_fen) ? fifo_entries : 1; }

// Characters still in the FIFO (not yet in the shift register).
unsigned Uart::waiting(Picoseconds now) const
{
    // The line's characters start in order, and time only goes on: those
    // started stay started until they leave the front.
    while (started_ < scheduled_.size() && scheduled_[started_].start <= now)
        ++started_;
    return static_cast<unsigned>(unscheduled_.size() + scheduled_.size() - started_);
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
    const std::uint32_t lcr_h = this->lcr_h();
    const unsigned word_bits = min_word_bits + lcr_wlen.get(lcr_h);
    const std::uint32_t word = data & ((1u << word_bits) - 1);
    TxCharacter c;
    c.data = data;
    unsigned n = 0;
    std::uint32_t levels = 0; // start bit: 0
    ++n;
    levels |= word << n;
    n += word_bits;
    if (lcr_h & lcr_pen) {
        bool parity;
        if (lcr_h & lcr_sps)
            parity = !(lcr_h & lcr_eps); // stick parity
        else
            parity = (std::popcount(word) & 1) != ((lcr_h & lcr_eps) == 0); // even or odd
        levels |= static_cast<std::uint32_t>(parity) << n;
        ++n;
    }
    const unsigned stop_bits = (lcr_h & lcr_stp2) ? 2 : 1;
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
    const bool line_was_idle = scheduled_.empty();
    const Picoseconds start = line_was_idle ? now : std::max(now, scheduled_.back().end);
    scheduled_.push_back(frame(data, start));
    if (line_was_idle)
        schedule_end();
}

void Uart::schedule_waiting()
{
    if (!transmitter_ready())
        return;
    const Picoseconds now = host_.now();
    const bool line_was_idle = scheduled_.empty();
    while (!unscheduled_.empty()) {
        const Picoseconds start = scheduled_.empty() ? now : std::max(now, scheduled_.back().end);
        scheduled_.push_back(frame(unscheduled_.front(), start));
        unscheduled_.pop_front();
    }
    if (line_was_idle)
        schedule_end();
}

// The transmitter stopped: the character on the line finishes, the rest wait.
void Uart::unschedule_unstarted()
{
    const Picoseconds now = host_.now();
    while (!scheduled_.empty() && scheduled_.back().start > now) {
        unscheduled_.push_front(scheduled_.back().data);
        scheduled_.pop_back();
    }
    started_ = std::min(started_, scheduled_.size());
    if (scheduled_.empty())
        schedule_end();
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
    if (scheduled_.empty() || scheduled_.front().end > now)
        return;
    while (!scheduled_.empty() && scheduled_.front().end <= now) {
        sink(scheduled_.front());
        scheduled_.pop_front();
        if (started_ > 0)
            --started_;
    }
    schedule_end();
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

Picoseconds Uart::next_character_end(Picoseconds now) const
{
    for (const TxCharacter &c : scheduled_)
        if (c.end > now)
            return c.end;
    return never;
}

// What ended before a register access reaches the line first, as if its
// event had come already; nothing ended, nothing to do.
void Uart::deliver_ended(Picoseconds now)
{
    if (!scheduled_.empty() && scheduled_.front().end <= now)
        deliver_sent(now);
}

std::optional<std::uint32_t> Uart::read(std::uint32_t offset)
{
    deliver_ended(host_.now());
    return DeclaredRegisters::read(offset);
}

bool Uart::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    deliver_ended(host_.now());
    return DeclaredRegisters::write(offset, value, mask);
}

std::uint32_t Uart::flags(unsigned) const
{
    const Picoseconds now = host_.now();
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

void Uart::transmit(const RegisterWrite &w) { push(static_cast<std::uint8_t>(w.bits)); }

bool Uart::accept_line_control(const RegisterWrite &w)
{
    if (cr() & cr_uarten) {
        host_.guest_fault("UART0: LCR_H written while the UART is enabled");
        return false;
    }
    if (w.next & lcr_brk) {
        host_.guest_fault("UART0: break (LCR_H.BRK) not modelled");
        return false;
    }
    return true;
}

// §12.1.3.2: IBRD and FBRD take effect with the LCR_H write.
void Uart::line_control_written(const RegisterWrite &)
{
    active_ibrd_ = regs_.value(ibrd_offset);
    active_fbrd_ = regs_.value(fbrd_offset);
    schedule_waiting();
}

bool Uart::accept_control(const RegisterWrite &w)
{
    if (w.next & cr_lbe) {
        host_.guest_fault("UART0: loopback (CR.LBE) not modelled");
        return false;
    }
    return true;
}

void Uart::control_written(const RegisterWrite &) { clocks_changed(); }

void Uart::interrupts_masked(const RegisterWrite &w)
{
    if (w.next)
        host_.guest_fault("UART0: interrupts (IMSC " + hex32(w.next) + ") not modelled");
}

void Uart::dma_written(const RegisterWrite &w)
{
    if (w.next)
        host_.guest_fault("UART0: DMA (DMACR " + hex32(w.next) + ") not modelled");
}

Picoseconds Uart::next_read_change(std::uint32_t offset)
{
    if (offset != fr_offset)
        return any_moment;
    const Picoseconds t = next_event(host_.now());
    return t;
}

void Uart::enter_reset(Picoseconds)
{
    scheduled_.clear();
    started_ = 0;
    unscheduled_.clear();
    schedule_end();
    regs_.reset();
    active_ibrd_ = active_fbrd_ = 0;
}

} // namespace veskar::emu
