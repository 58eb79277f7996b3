#include "emulator/devices/interrupt_controller.h"

#include <bit>

namespace veskar::emu {

namespace {

using namespace nvic_reg;

// Each IRQ's bit in ISER, ICER, ISPR, ICPR and IABR; IPR has a byte per IRQ.
constexpr Field irq_set_bits{31, 0, "SETENA/CLRENA/SETPEND/CLRPEND"};
constexpr Field ipr_priorities{31, 0, "PRI_N0-3"};
constexpr unsigned irq_words = 2; // ISER0/1 etc. cover IRQ 0-51
constexpr std::uint64_t irq_mask = (1ULL << InterruptController::irq_count) - 1;

// Word `index` of a 64-bit IRQ bit set, and a word's bits put in place.
std::uint32_t irq_word(std::uint64_t bits, unsigned index) { return static_cast<std::uint32_t>(bits >> (32 * index)); }
std::uint64_t irq_bits(std::uint32_t word, unsigned index) { return static_cast<std::uint64_t>(word) << (32 * index); }

} // namespace

std::span<const Register<InterruptController>> InterruptController::register_table()
{
    // Enable and pending bits are the controller's own state: they change
    // with the interrupt lines, not only with writes.
    static constexpr Register<InterruptController> table[] = {
        {.offset = iser0, .name = "NVIC_ISER#", .writable = irq_set_bits.mask(), .count = irq_words,
         .kept_by_device = true, .view = &InterruptController::enabled_word, .on_write = &InterruptController::enable},
        {.offset = icer0, .name = "NVIC_ICER#", .writable = irq_set_bits.mask(), .count = irq_words,
         .kept_by_device = true, .view = &InterruptController::enabled_word, .on_write = &InterruptController::disable},
        {.offset = ispr0, .name = "NVIC_ISPR#", .writable = irq_set_bits.mask(), .count = irq_words,
         .kept_by_device = true, .view = &InterruptController::pending_word,
         .on_write = &InterruptController::set_pending},
        {.offset = icpr0, .name = "NVIC_ICPR#", .writable = irq_set_bits.mask(), .count = irq_words,
         .kept_by_device = true, .view = &InterruptController::pending_word,
         .on_write = &InterruptController::clear_pending},
        // Nothing is ever active; a write is ignored.
        {.offset = iabr0, .name = "NVIC_IABR#", .access = Access::ro, .count = irq_words},
        {.offset = ipr0, .name = "NVIC_IPR#", .writable = ipr_priorities.mask(), .count = (irq_count + 3) / 4},
    };
    return table;
}

InterruptController::InterruptController(DeviceContext &context, EventScheduler &events, std::function<bool()> primask)
    : context_(context), events_(events), primask_(std::move(primask))
{
}

void InterruptController::set_line(unsigned irq, bool high)
{
    const std::uint64_t line = 1ULL << irq;
    lines_ = high ? lines_ | line : lines_ & ~line;
    if (high)
        make_pending(line);
}

// A new pending IRQ is an event with SEVONPEND.
void InterruptController::make_pending(std::uint64_t irqs)
{
    const std::uint64_t newly = irqs & irq_mask & ~pending_;
    pending_ |= irqs & irq_mask;
    if (newly && sevonpend_)
        event_ = true;
    if (newly)
        check_taken();
}

void InterruptController::check_taken()
{
    const std::uint64_t taken = pending_ & enabled_;
    if (taken && !primask_())
        context_.guest_fault("NVIC: IRQ " + std::to_string(std::countr_zero(taken)) +
                          " is enabled and pending and would be taken (exception entry is not modelled)");
}

bool InterruptController::wakes_on(unsigned irq) const
{
    const std::uint64_t newly = (1ULL << irq) & ~pending_;
    return newly && (sevonpend_ || (newly & enabled_));
}

bool InterruptController::take_event()
{
    events_.run_due(context_.now());
    const bool was = event_;
    event_ = false;
    return was;
}

std::optional<std::uint32_t> InterruptController::read(std::uint32_t offset)
{
    events_.run_due(context_.now());
    return regs_.read(*this, offset);
}

std::uint32_t InterruptController::enabled_word(unsigned index) const { return irq_word(enabled_, index); }
std::uint32_t InterruptController::pending_word(unsigned index) const { return irq_word(pending_, index); }

// Due events come in before the write: an enable or a pending clear acts on
// the levels as they are.
bool InterruptController::write(std::uint32_t offset, std::uint32_t value, std::uint32_t mask)
{
    events_.run_due(context_.now());
    return regs_.write(*this, offset, value, mask);
}

void InterruptController::enable(const RegisterWrite &w)
{
    enabled_ |= irq_bits(w.bits, w.index) & irq_mask;
    check_taken();
}

void InterruptController::disable(const RegisterWrite &w) { enabled_ &= ~irq_bits(w.bits, w.index); }

void InterruptController::set_pending(const RegisterWrite &w)
{
    const std::uint64_t set = irq_bits(w.bits, w.index) & irq_mask;
    if ((set & ~pending_) && sevonpend_)
        event_ = true;
    pending_ |= set;
    check_taken();
}

// A line still high makes its IRQ pending again at once.
void InterruptController::clear_pending(const RegisterWrite &w)
{
    pending_ &= ~irq_bits(w.bits, w.index);
    make_pending(lines_);
}

} // namespace veskar::emu
