#include "emulator/devices/uart.h"

#include <algorithm>
#include <bit>

namespace veskar::emu {

namespace {
// Fields (RP2350 datasheet §12.1.8).
constexpr Field fr_busy{3, 3, "BUSY"};
constexpr Field fr_rxfe{4, 4, "RXFE"};
constexpr Field fr_txff{5, 5, "TXFF"};
constexpr Field fr_txfe{7, 7, "TXFE"};

constexpr Field lcr_brk{0, 0, "BRK"};
constexpr Field lcr_pen{1, 1, "PEN"};
constexpr Field lcr_eps{2, 2, "EPS"};
constexpr Field lcr_stp2{3, 3, "STP2"};
constexpr Field lcr_fen{4, 4, "FEN"};
constexpr Field lcr_wlen{6, 5, "WLEN"};
constexpr Field lcr_sps{7, 7, "SPS"};
constexpr std::uint32_t lcr_writable = mask_of({lcr_brk, lcr_pen, lcr_eps, lcr_stp2, lcr_fen, lcr_wlen, lcr_sps});
constexpr Field lcr_unmodelled[] = {lcr_brk};
constexpr unsigned min_word_bits = 5;

constexpr Field cr_uarten{0, 0, "UARTEN"};
constexpr Field cr_siren{1, 1, "SIREN"};
constexpr Field cr_sirlp{2, 2, "SIRLP"};
constexpr Field cr_lbe{7, 7, "LBE"};
constexpr Field cr_txe{8, 8, "TXE"};
constexpr Field cr_rxe{9, 9, "RXE"};
constexpr Field cr_modem_outputs{13, 10, "DTR/RTS/OUT1/OUT2"}; // stored: no pin carries them
constexpr Field cr_rtsen{14, 14, "RTSEN"};
constexpr Field cr_ctsen{15, 15, "CTSEN"};
constexpr std::uint32_t cr_writable =
    mask_of({cr_uarten, cr_siren, cr_sirlp, cr_lbe, cr_txe, cr_rxe, cr_modem_outputs, cr_rtsen, cr_ctsen});
constexpr std::uint32_t cr_reset = cr_txe.mask() | cr_rxe.mask(); // UART off
// IrDA, loopback and flow control would change what the TX line carries.
constexpr Field cr_unmodelled[] = {cr_siren, cr_sirlp, cr_lbe, cr_rtsen, cr_ctsen};

constexpr Field ilpr_ilpdvsr{7, 0, "ILPDVSR"};
constexpr Field ibrd_divint{15, 0, "BAUD_DIVINT"};
constexpr Field fbrd_divfrac{5, 0, "BAUD_DIVFRAC"};
constexpr Field ifls_txiflsel{2, 0, "TXIFLSEL"};
constexpr Field ifls_rxiflsel{5, 3, "RXIFLSEL"};
constexpr std::uint32_t ifls_reset = ifls_rxiflsel.put(2) | ifls_txiflsel.put(2); // both half full

// No interrupt is ever raised: every mask bit is unmodelled.
constexpr Field imsc_fields[] = {{0, 0, "RIMIM"}, {1, 1, "CTSMIM"}, {2, 2, "DCDMIM"}, {3, 3, "DSRMIM"},
                                 {4, 4, "RXIM"},  {5, 5, "TXIM"},   {6, 6, "RTIM"},   {7, 7, "FEIM"},
                                 {8, 8, "PEIM"},  {9, 9, "BEIM"},   {10, 10, "OEIM"}};
constexpr std::uint32_t imsc_writable = mask_of(imsc_fields);
// No DMA channel is modelled.
constexpr Field dmacr_fields[] = {{0, 0, "RXDMAE"}, {1, 1, "TXDMAE"}, {2, 2, "DMAONERR"}};
constexpr std::uint32_t dmacr_writable = mask_of(dmacr_fields);

// PL011 FIFOs are 32 deep; with FEN clear the FIFO is a one-character holding register.
constexpr unsigned fifo_entries = 32;
} // namespace

std::span<const Register<Uart>> Uart::register_table()
{
    static constexpr Register<Uart> table[] = {
        // Nothing is ever received: DR reads 0.
        {.offset = uart_reg::dr, .name = "DR", .on_write = &Uart::transmit},
        // A write clears the receive errors; there are none.
        {.offset = uart_reg::rsr, .name = "RSR", .access = Access::ro},
        {.offset = uart_reg::fr, .name = "FR", .access = Access::ro, .view = &Uart::flags,
         .next_change = &Uart::next_flags_change},
        {.offset = uart_reg::ilpr, .name = "ILPR", .writable = ilpr_ilpdvsr.mask()},
        {.offset = uart_reg::ibrd, .name = "IBRD", .writable = ibrd_divint.mask()},
        {.offset = uart_reg::fbrd, .name = "FBRD", .writable = fbrd_divfrac.mask()},
        {.offset = uart_reg::lcr_h,
         .name = "LCR_H",
         .writable = lcr_writable,
         .unmodelled = lcr_unmodelled,
         .accept = &Uart::accept_line_control,
         .on_write = &Uart::line_control_written},
        {.offset = uart_reg::cr,
         .name = "CR",
         .reset = cr_reset,
         .writable = cr_writable,
         .unmodelled = cr_unmodelled,
         .on_write = &Uart::control_written},
        {.offset = uart_reg::ifls, .name = "IFLS", .reset = ifls_reset,
         .writable = mask_of({ifls_txiflsel, ifls_rxiflsel})},
        {.offset = uart_reg::imsc, .name = "IMSC", .writable = imsc_writable, .unmodelled = imsc_fields},
        // No interrupt is ever raised: nothing to clear.
        {.offset = uart_reg::icr, .name = "ICR", .access = Access::wo},
        {.offset = uart_reg::dmacr, .name = "DMACR", .writable = dmacr_writable, .unmodelled = dmacr_fields},
    };
    return table;
}

Uart::Uart(DeviceContext &context, EventScheduler &events, std::function<std::uint64_t()> clk_peri_hz)
    : DeclaredRegisters(&context),
      context_(context),
      clk_peri_hz_(std::move(clk_peri_hz)),
      events_(events),
      end_event_(events.add_source([this](Picoseconds at) { deliver_sent(at); }))
{
}

// The oldest character on the line ends next: scheduled whenever the line's
// first character changes (and only then, as register accesses come often).
void Uart::schedule_end() { events_.schedule(end_event_, scheduled_.empty() ? never : scheduled_.front().end); }

std::uint32_t Uart::lcr_h() const { return regs_.value(uart_reg::lcr_h); }
std::uint32_t Uart::cr() const { return regs_.value(uart_reg::cr); }

bool Uart::transmitter_ready() const
{
    // §12.1.3.2.1: a zero integer divisor is invalid, as is 65535 with a fraction.
    const bool divisor_valid = active_ibrd_ != 0 && !(active_ibrd_ == ibrd_divint.mask() && active_fbrd_ != 0);
    return cr_uarten.in(cr()) && cr_txe.in(cr()) && divisor_valid && clk_peri_hz_() != 0;
}

unsigned Uart::fifo_depth() const { return lcr_fen.in(lcr_h()) ? fifo_entries : 1; }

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
    if (lcr_pen.in(lcr_h)) {
        bool parity;
        if (lcr_sps.in(lcr_h))
            parity = !lcr_eps.in(lcr_h); // stick parity
        else
            parity = (std::popcount(word) & 1) != !lcr_eps.in(lcr_h); // even or odd
        levels |= static_cast<std::uint32_t>(parity) << n;
        ++n;
    }
    const unsigned stop_bits = lcr_stp2.in(lcr_h) ? 2 : 1;
    for (unsigned i = 0; i < stop_bits; ++i)
        levels |= 1u << n++;
    c.bits = static_cast<std::uint8_t>(n);
    c.levels = static_cast<std::uint16_t>(levels);
    // §12.1.3.2.1: one bit lasts 16 * (IBRD + FBRD/64) clk_peri periods.
    const std::uint64_t sixty_fourths = 64ULL * active_ibrd_ + active_fbrd_;
    c.start = start;
    c.end = start + character_length(n, sixty_fourths, clk_peri_hz_());
    return c;
}

// Every character of a run usually has the same length: worked out again
// (a 128-bit division) only when the frame, divisor or clock changes.
Picoseconds Uart::character_length(unsigned bits, std::uint64_t sixty_fourths, std::uint64_t clk_peri_hz) const
{
    CharacterLength &l = length_;
    if (bits != l.bits || sixty_fourths != l.sixty_fourths || clk_peri_hz != l.clk_peri_hz)
        l = {bits, sixty_fourths, clk_peri_hz,
             static_cast<Picoseconds>(static_cast<unsigned __int128>(bits) * sixty_fourths * ps_per_second /
                                      (4ULL * clk_peri_hz))};
    return l.length;
}

void Uart::push(std::uint8_t data)
{
    const Picoseconds now = context_.now();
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
    count_after_idle(now);
    scheduled_.push_back(frame(data, start));
    if (line_was_idle)
        schedule_end();
}

void Uart::schedule_waiting()
{
    if (!transmitter_ready())
        return;
    const Picoseconds now = context_.now();
    const bool line_was_idle = scheduled_.empty();
    while (!unscheduled_.empty()) {
        const Picoseconds start = scheduled_.empty() ? now : std::max(now, scheduled_.back().end);
        count_after_idle(now);
        scheduled_.push_back(frame(unscheduled_.front(), start));
        unscheduled_.pop_front();
    }
    if (line_was_idle)
        schedule_end();
}

// The transmitter stopped: the character on the line finishes, the rest wait.
void Uart::unschedule_unstarted()
{
    const Picoseconds now = context_.now();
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

void Uart::deliver_sent(Picoseconds now)
{
    if (!line_)
        return;
    drain(now, [this](const TxCharacter &c) { line_->sent(c); });
    line_->settled(std::min(now, oldest_pending_start()));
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
    // Mostly the oldest is still under way: those that ended are drained as
    // their end's event runs.
    if (!scheduled_.empty() && scheduled_.front().end > now)
        return scheduled_.front().end;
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

// FR and DR are nearly all of the UART's accesses (the firmware polls FR
// while it fills the FIFO through DR): they go straight to the hooks their
// declarations name, as the table would send them, without its lookup.
// Every other offset, and FR's and DR's names and peeks, come from the table.
std::optional<std::uint32_t> Uart::read(std::uint32_t offset)
{
    const Picoseconds now = context_.now();
    deliver_ended(now);
    if (offset == uart_reg::fr)
        return flags_at(now);
    return read_declared(offset);
}

// Out of line, so that FR's read keeps a small frame.
std::optional<std::uint32_t> Uart::read_declared(std::uint32_t offset) { return DeclaredRegisters::read(offset); }

Picoseconds Uart::next_read_change(std::uint32_t offset)
{
    if (offset == uart_reg::fr)
        return next_flags_change(0);
    return DeclaredRegisters::next_read_change(offset);
}

bool Uart::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    deliver_ended(context_.now());
    // DR stores nothing (no writable bits): the write only transmits.
    if (offset == uart_reg::dr) {
        push(static_cast<std::uint8_t>(value & mask));
        return true;
    }
    return DeclaredRegisters::write(offset, value, mask);
}

std::uint32_t Uart::flags(unsigned) const { return flags_at(context_.now()); }

std::uint32_t Uart::flags_at(Picoseconds now) const
{
    const unsigned queued = waiting(now);
    std::uint32_t flags = fr_rxfe.mask();
    if (queued >= fifo_depth())
        flags |= fr_txff.mask();
    if (queued == 0)
        flags |= fr_txfe.mask();
    // BUSY covers the FIFO and the shift register, whether or not the UART is enabled.
    if (queued != 0 || shifting(now))
        flags |= fr_busy.mask();
    return flags;
}

void Uart::transmit(const RegisterWrite &w) { push(static_cast<std::uint8_t>(w.bits)); }

bool Uart::accept_line_control(const RegisterWrite &)
{
    if (cr_uarten.in(cr())) {
        context_.guest_fault("UART0: LCR_H written while the UART is enabled");
        return false;
    }
    return true;
}

// §12.1.3.2: IBRD and FBRD take effect with the LCR_H write.
void Uart::line_control_written(const RegisterWrite &)
{
    active_ibrd_ = regs_.value(uart_reg::ibrd);
    active_fbrd_ = regs_.value(uart_reg::fbrd);
    schedule_waiting();
}

void Uart::control_written(const RegisterWrite &) { clocks_changed(); }

// FR changes when a character leaves the FIFO or the line.
Picoseconds Uart::next_flags_change(unsigned) const { return next_event(context_.now()); }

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
