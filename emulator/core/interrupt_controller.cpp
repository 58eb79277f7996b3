/*
 * Models the NVIC as 64-bit masks indexed by IRQ number: the input line levels, the enabled and
 * pending IRQs, and a word array of priorities. Lines, SETPEND/CLRPEND writes and enable writes
 * all funnel into make_pending() or check_taken(). Exception entry is not modelled, so an IRQ that
 * becomes enabled and pending while PRIMASK is clear is reported to the host as a guest fault.
 * With SEVONPEND, a newly pending IRQ sets the event flag, which take_event() consumes. read(),
 * write() and take_event() run the scheduler's due events first, so they see the levels as of now;
 * peek() does not.
 */
#include "emulator/core/interrupt_controller.h"

#include <bit>

namespace veskar::emu {

namespace {

// Offsets within the SCS at 0xE000E000 (RP2350 datasheet §3.7.5).
constexpr std::uint32_t iser_offset = 0x100;
constexpr std::uint32_t icer_offset = 0x180;
constexpr std::uint32_t ispr_offset = 0x200;
constexpr std::uint32_t icpr_offset = 0x280;
constexpr std::uint32_t iabr_offset = 0x300;
constexpr std::uint32_t ipr_offset = 0x400;

constexpr unsigned irq_words = 2; // ISER0/1 etc. cover IRQ 0-51
// Bit n is set for every IRQ below irq_count, so masked writes never set enable or pending bits
// past the last IRQ.
constexpr std::uint64_t irq_mask = (1ULL << InterruptController::irq_count) - 1;

struct RegisterArray {
    std::uint32_t offset;
    std::uint32_t count;
    std::string_view name;
};
// Used only to name registers. Each IPR word holds four priorities, so its count rounds irq_count
// up to a multiple of four.
constexpr RegisterArray register_arrays[] = {
    {iser_offset, irq_words, "NVIC_ISER"}, {icer_offset, irq_words, "NVIC_ICER"}, {ispr_offset, irq_words, "NVIC_ISPR"},
    {icpr_offset, irq_words, "NVIC_ICPR"}, {iabr_offset, irq_words, "NVIC_IABR"},
    {ipr_offset, (InterruptController::irq_count + 3) / 4, "NVIC_IPR"},
};

// A bank is two words, eight bytes from its base.
bool in_bank(std::uint32_t offset, std::uint32_t base) { return offset >= base && offset < base + 4 * irq_words; }
// Places a 32-bit register word in the 64-bit mask. For example, base + 4 shifts by 32, so word 1
// covers IRQs 32 to 63.
std::uint64_t word_bits(std::uint32_t offset, std::uint32_t base, std::uint32_t bits)
{
    return static_cast<std::uint64_t>(bits) << (32 * ((offset - base) / 4));
}
std::uint32_t read_word(std::uint64_t bits, std::uint32_t offset, std::uint32_t base)
{
    return static_cast<std::uint32_t>((bits >> (32 * ((offset - base) / 4))) & 0xFFFF'FFFF);
}

} // namespace

InterruptController::InterruptController(DeviceHost &host, EventScheduler &events, std::function<bool()> primask)
    : host_(host), events_(events), primask_(std::move(primask))
{
}

void InterruptController::set_line(unsigned irq, bool high)
{
    // Lines are level-sensitive: driving a line low clears only the level and leaves a pending IRQ
    // pending.
    const std::uint64_t line = 1ULL << irq;
    lines_ = high ? lines_ | line : lines_ & ~line;
    if (high)
        make_pending(line);
}

// A new pending IRQ is an event with SEVONPEND.
void InterruptController::make_pending(std::uint64_t irqs)
{
    // Only bits not already pending count as new, so reasserting a pending IRQ neither raises an
    // event nor checks again.
    const std::uint64_t newly = irqs & irq_mask & ~pending_;
    pending_ |= irqs & irq_mask;
    if (newly && sevonpend_)
        event_ = true;
    if (newly)
        check_taken();
}

void InterruptController::check_taken()
{
    // countr_zero names the lowest-numbered such IRQ. PRIMASK is asked afresh each time through
    // the callback.
    const std::uint64_t taken = pending_ & enabled_;
    if (taken && !primask_())
        host_.guest_fault("NVIC: IRQ " + std::to_string(std::countr_zero(taken)) +
                          " is enabled and pending and would be taken (exception entry is not modelled)");
}

bool InterruptController::wakes_on(unsigned irq) const
{
    // True when asserting `irq` would make it newly pending and that would either raise an event
    // (SEVONPEND) or be taken (enabled). It is false for an IRQ already pending.
    const std::uint64_t newly = (1ULL << irq) & ~pending_;
    return newly && (sevonpend_ || (newly & enabled_));
}

bool InterruptController::take_event()
{
    // Due events run first, so a line raised at the current time still counts. The flag is then
    // cleared, so each event is seen once.
    events_.run_due(host_.now());
    const bool was = event_;
    event_ = false;
    return was;
}

std::optional<std::uint32_t> InterruptController::read(std::uint32_t offset)
{
    events_.run_due(host_.now());
    return peek(offset);
}

std::optional<std::uint32_t> InterruptController::peek(std::uint32_t offset) const
{
    // ICER and ICPR read back the same enabled and pending bits as ISER and ISPR. Offsets outside
    // every bank give nothing.
    if (in_bank(offset, iser_offset))
        return read_word(enabled_, offset, iser_offset);
    if (in_bank(offset, icer_offset))
        return read_word(enabled_, offset, icer_offset);
    if (in_bank(offset, ispr_offset))
        return read_word(pending_, offset, ispr_offset);
    if (in_bank(offset, icpr_offset))
        return read_word(pending_, offset, icpr_offset);
    if (in_bank(offset, iabr_offset))
        return 0; // nothing is ever active
    if (offset >= ipr_offset && offset < ipr_offset + 4 * priority_.size())
        return priority_[(offset - ipr_offset) / 4];
    return std::nullopt;
}

// Due events come in before the write: an enable or a pending clear acts on
// the levels as they are.
bool InterruptController::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    events_.run_due(host_.now());
    const std::uint32_t v = value & mask;
    if (in_bank(offset, iser_offset)) {
        enabled_ |= word_bits(offset, iser_offset, v) & irq_mask;
        check_taken();
        return true;
    }
    if (in_bank(offset, icer_offset)) {
        enabled_ &= ~word_bits(offset, icer_offset, v);
        return true;
    }
    if (in_bank(offset, ispr_offset)) {
        const std::uint64_t set = word_bits(offset, ispr_offset, v) & irq_mask;
        if ((set & ~pending_) && sevonpend_)
            event_ = true;
        pending_ |= set;
        check_taken();
        return true;
    }
    if (in_bank(offset, icpr_offset)) {
        // A line still high makes its IRQ pending again at once.
        pending_ &= ~word_bits(offset, icpr_offset, v);
        // Re-pends every IRQ whose line is still high, including ones just cleared.
        make_pending(lines_);
        return true;
    }
    if (in_bank(offset, iabr_offset))
        return true;
    if (offset >= ipr_offset && offset < ipr_offset + 4 * priority_.size()) {
        auto &p = priority_[(offset - ipr_offset) / 4];
        p = masked_update(p, value, mask, 0xFFFF'FFFF);
        return true;
    }
    return false;
}

std::string InterruptController::register_name(std::uint32_t offset) const
{
    // Only word-aligned offsets inside an array are named. For example, 0x104 gives "NVIC_ISER1";
    // anything else gives an empty string.
    for (const RegisterArray &a : register_arrays)
        if (offset >= a.offset && offset < a.offset + 4 * a.count && offset % 4 == 0)
            return std::string(a.name) + std::to_string((offset - a.offset) / 4);
    return {};
}

} // namespace veskar::emu
