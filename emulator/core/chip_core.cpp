// What the core does by itself: the cycles its code blocks cost (the clock,
// with the XIP cache in front of flash), GPIO polling loops run in one step,
// sleeping in WFE, and stopping on faults.

#include <algorithm>
#include <utility>

#include "emulator/bus/address_map.h"
#include "emulator/core/chip.h"
#include "emulator/core/instruction_cost.h"

namespace veskar::emu {

namespace {

// Coprocessor instructions: first half-word 111x 11xx xxxx xxxx; CP10 and
// CP11 (bits 11:9 of the second half-word 101) are the FPU.
constexpr std::uint16_t coprocessor_mask = 0xEC00;
constexpr std::uint16_t fp_coprocessor_mask = 0xE;
constexpr std::uint16_t fp_coprocessor = 0xA;
constexpr std::uint16_t wfe_t1 = 0xBF20;
constexpr std::uint16_t yield_t1 = 0xBF10;
constexpr std::uint32_t wfe_t2 = 0x8002'F3AF; // F3AF 8002 as stored, little-endian half-words

// QEMU's exception numbers as Unicorn reports them through UC_HOOK_INTR.
constexpr std::uint32_t excp_udef = 1;
constexpr std::uint32_t excp_swi = 2;
constexpr std::uint32_t excp_prefetch_abort = 3;
constexpr std::uint32_t excp_data_abort = 4;
constexpr std::uint32_t excp_bkpt = 7;
constexpr std::uint32_t excp_nocp = 17;
constexpr std::uint32_t excp_invstate = 18;
constexpr std::uint32_t excp_stkof = 19;
constexpr std::uint32_t excp_unaligned = 22;

std::string describe_exception(std::uint32_t intno)
{
    switch (intno) {
    case excp_bkpt: return "breakpoint (BKPT)";
    case excp_swi: return "supervisor call (SVC), exceptions are not modelled";
    case excp_udef: return "undefined instruction (UsageFault)";
    case excp_stkof: return "stack overflow: SP went below MSPLIM (UsageFault STKOF)";
    case excp_nocp: return "coprocessor access not enabled (UsageFault NOCP)";
    case excp_invstate: return "invalid state, e.g. a branch to an ARM address (UsageFault INVSTATE)";
    case excp_unaligned: return "unaligned access (UsageFault UNALIGNED)";
    case excp_prefetch_abort: return "instruction fetch fault (BusFault/MemManage)";
    case excp_data_abort: return "data access fault (BusFault/MemManage)";
    default: return "exception " + std::to_string(intno);
    }
}

} // namespace

Chip::CachedBlock *Chip::block_cost(std::uint64_t address, std::uint32_t size)
{
    CachedBlock &entry = block_cache_[(address >> 1) & (block_cache_entries - 1)];
    if (entry.address == address && entry.size == size)
        return &entry;
    // First run of this block: count its instructions and their cycles, and
    // since Unicorn's FPU is always on, check here that the firmware enabled it.
    std::uint32_t count = 0, cycles = 0;
    bool floating_point = false;
    for (std::uint32_t at = 0; at < size; ++count) {
        const std::uint16_t first = read_half(static_cast<std::uint32_t>(address + at));
        std::uint16_t second = 0;
        if (is_thumb32(first)) {
            second = read_half(static_cast<std::uint32_t>(address + at + 2));
            if ((first & coprocessor_mask) == coprocessor_mask && ((second >> 8) & fp_coprocessor_mask) == fp_coprocessor)
                floating_point = true;
            at += 4;
        } else {
            at += 2;
        }
        cycles += instruction_cycles(first, second);
    }
    if (floating_point && !scs_.fpu_enabled()) {
        guest_fault("floating-point instruction with CPACR.CP10 not enabled (UsageFault NOCP)");
        fault_->pc = static_cast<std::uint32_t>(address);
        return nullptr;
    }
    entry = CachedBlock{address, size, count, cycles};
    entry.may_poll = may_start_poll_loop([this](std::uint32_t at) { return read_half(at); },
                                         static_cast<std::uint32_t>(address), size);
    return &entry;
}

// The block's 8-byte lines go through the XIP cache; each miss is one QSPI
// read, chained onto the one before when it follows it closely.
std::uint64_t Chip::fetch_lines(CachedBlock &block)
{
    if (block.resident_at == xip_cache_.evictions())
        return 0;
    const std::uint32_t first = (static_cast<std::uint32_t>(block.address) - address::flash_base) & ~(XipCache::line_bytes - 1);
    const std::uint32_t end = static_cast<std::uint32_t>(block.address) - address::flash_base + block.size;
    std::uint64_t cycles = 0;
    for (std::uint32_t line = first; line < end; line += XipCache::line_bytes)
        if (!xip_cache_.access(line))
            cycles += qmi_.read_line(line, clock_.cycles() + cycles);
    if (cycles == 0)
        block.resident_at = xip_cache_.evictions();
    return cycles;
}

// Instructions in [from, to), by their Thumb lengths, and their cycles.
std::uint32_t Chip::instructions_between(std::uint32_t from, std::uint32_t to, std::uint64_t *cycles) const
{
    std::uint32_t count = 0;
    std::uint64_t sum = 0;
    for (std::uint32_t at = from; at < to; ++count) {
        const std::uint16_t first = read_half(at);
        const std::uint16_t second = is_thumb32(first) ? read_half(at + 2) : 0;
        sum += instruction_cycles(first, second);
        at += is_thumb32(first) ? 4 : 2;
    }
    if (cycles)
        *cycles = sum;
    return count;
}

void Chip::hook_block(uc_engine *uc, std::uint64_t address, std::uint32_t size, void *user)
{
    auto &m = *static_cast<Chip *>(user);
    m.block_start_ = static_cast<std::uint32_t>(address);
    m.block_end_ = static_cast<std::uint32_t>(address + size);
    CachedBlock *block = m.block_cost(address, size);
    if (!block)
        return;
    // A block that does not follow on from the last one was reached by a
    // taken branch: the pipeline refills.
    std::uint64_t cycles = block->cycles + (address != m.last_block_end_ ? taken_branch_penalty : 0);
    const bool past_attention = std::exchange(m.past_attention_, false);
    if (m.clock_.cycles() + cycles >= m.attention_cycles_ && !past_attention) {
        // Stopping here means the block has not run.
        m.resume_pc_ = static_cast<std::uint32_t>(address);
        m.stop_ = CoreStop::attention;
        uc_emu_stop(uc);
        return;
    }
    const bool from_flash = address >= address::flash_base && address < address::flash_base + address::flash_size;
    if (from_flash && m.flash_watch_change_due(*block)) {
        m.resume_pc_ = static_cast<std::uint32_t>(address); // the block runs after the change
        uc_emu_stop(uc);
        return;
    }
    if (from_flash) {
        const std::uint64_t fill = m.fetch_lines(*block);
        if (fill)
            m.last_line_fill_ = m.now();
        cycles += fill;
    }
    m.clock_.add_cycles(cycles);
    m.instructions_ += block->count;
    m.last_block_end_ = m.block_end_;
    if (from_flash)
        m.qmi_.lines_consumed_until(m.clock_.cycles());
    // Under a debugger every iteration is one the user may step or stop in.
    const bool debugging = m.stepping_ || !m.breakpoints_.empty() || !m.watches_.empty();
    if (block->may_poll && m.config_.summarise_gpio_polls && !debugging)
        m.summarise_poll(*block);
}

// The loop at regs.r[15] if it is a GPIO polling loop whose iterations all
// do the same while the input reads `value`, and only the sensor's pin may
// change what they do.
std::optional<PollLoop> Chip::proven_poll_loop(CachedBlock &block, const CoreRegisters &regs, std::uint32_t value)
{
    const unsigned pin = line_gpio_;
    for (const auto &proven : proven_loops_) {
        if (!proven || proven->value != value || proven->regs.r[15] != regs.r[15])
            continue;
        const PollLoop &shape = proven->loop;
        bool same = (regs.apsr & shape.flags_live_in) == (proven->regs.apsr & shape.flags_live_in);
        for (unsigned n = 0; n < 15 && same; ++n)
            if ((shape.live_in & (1u << n)) && n != shape.counter)
                same = regs.r[n] == proven->regs.r[n];
        if (!same)
            continue;
        // What the iteration writes follows from what it read; the rest stays.
        PollLoop loop = shape;
        loop.after_one = regs;
        for (unsigned n = 0; n < 15; ++n)
            if (shape.written & (1u << n))
                loop.after_one.r[n] = shape.after_one.r[n];
        loop.after_one.apsr = (regs.apsr & ~shape.flags_written) | (shape.after_one.apsr & shape.flags_written);
        loop.after_one.r[shape.counter] = regs.r[shape.counter] - 1;
        return loop;
    }
    const HalfwordReader code = [this](std::uint32_t at) { return read_half(at); };
    const std::uint32_t input = address::sio_base + Sio::gpio_in_offset;
    bool reads_elsewhere = false;
    const auto loop = recognise_poll_loop(code, regs, input, value, &reads_elsewhere);
    if (reads_elsewhere)
        block.may_poll = false;
    if (!loop)
        return std::nullopt;
    for (unsigned b = 0; b < 32; ++b) {
        if (b == pin)
            continue;
        const auto other = recognise_poll_loop(code, regs, input, value ^ (1u << b));
        if (!other || other->after_one != loop->after_one || other->cycles != loop->cycles)
            return std::nullopt;
    }
    proven_loops_[next_proven_] = ProvenLoop{regs, value, *loop};
    next_proven_ = (next_proven_ + 1) % proven_loops_.size();
    return loop;
}

// The core is about to run an iteration of what may be a GPIO polling loop:
// run the iterations that would read the same input in one step.
void Chip::summarise_poll(CachedBlock &block)
{
    CoreRegisters regs;
    static constexpr int reg_ids[16] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                        UC_ARM_REG_R4, UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                        UC_ARM_REG_R8, UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                        UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};
    for (unsigned i = 0; i < 15; ++i)
        uc_reg_read(uc_, reg_ids[i], &regs.r[i]);
    regs.r[15] = static_cast<std::uint32_t>(block.address);
    uc_reg_read(uc_, UC_ARM_REG_APSR, &regs.apsr);
    const std::uint32_t value = pins_.gpio_in();
    const Picoseconds t0 = now();
    const std::optional<PollLoop> loop = proven_poll_loop(block, regs, value);
    if (!loop)
        return;
    // Lines of the loop not in the cache would cost a miss on some iteration.
    for (std::uint32_t at = loop->lowest & ~7u; at <= loop->highest; at += XipCache::line_bytes)
        if (at < address::flash_base || !xip_cache_.holds(at - address::flash_base))
            return;
    const std::uint32_t counter = regs.r[loop->counter];
    if (counter < 2 || counter > 0x7FFF'FFFF)
        return;
    // Iteration j reads at the time the clock shows j periods from now.
    const Picoseconds change = line_->next_change(t0);
    std::uint64_t most = counter - 1;
    const std::uint64_t budget = attention_cycles_ - clock_.cycles();
    most = std::min<std::uint64_t>(most, budget / loop->cycles);
    if (most == 0 || !clock_.time_after(most * loop->cycles))
        return;
    // The first iteration j that reads at or after the change; all before it read `value`.
    std::uint64_t low = 0, high = most; // answer in [low, high]
    while (low < high) {
        const std::uint64_t mid = (low + high) / 2;
        if (*clock_.time_after(mid * loop->cycles) >= change)
            high = mid;
        else
            low = mid + 1;
    }
    const std::uint64_t skip = low;
    if (skip == 0)
        return;
    CoreRegisters after = loop->after_one;
    after.r[loop->counter] = counter - static_cast<std::uint32_t>(skip);
    for (unsigned i = 0; i < 15; ++i)
        if (after.r[i] != regs.r[i])
            uc_reg_write(uc_, reg_ids[i], &after.r[i]);
    if (after.apsr != regs.apsr)
        uc_reg_write(uc_, UC_ARM_REG_APSR, &after.apsr);
    clock_.add_cycles(skip * loop->cycles);
    instructions_ += skip * loop->instructions;
    polls_summarised_ += skip;
}

bool Chip::hook_invalid(uc_engine *uc, void *user)
{
    auto &m = *static_cast<Chip *>(user);
    const std::uint32_t at = m.pc();
    m.resume_pc_ = at;
    if (m.read_half(at - 2) == wfe_t1 ||
        (static_cast<std::uint32_t>(m.read_half(at - 4)) | (static_cast<std::uint32_t>(m.read_half(at - 2)) << 16)) == wfe_t2) {
        m.stop_ = CoreStop::wfe;
    } else if (m.read_half(at - 2) == yield_t1) {
        m.stop_ = CoreStop::attention; // YIELD: a hint, nothing to do
    } else {
        m.guest_fault("undefined instruction");
        m.fault_->pc = at;
        m.fault_->block_end = 0;
    }
    uc_emu_stop(uc);
    return true;
}

void Chip::hook_interrupt(uc_engine *uc, std::uint32_t intno, void *user)
{
    auto &m = *static_cast<Chip *>(user);
    std::string what = describe_exception(intno);
    if (intno == excp_bkpt) // BKPT #imm8: the immediate tells stand-in guests' stops apart
        what = "breakpoint (BKPT #" + std::to_string(m.read_half(m.pc()) & 0xFF) + ")";
    m.guest_fault(what);
    m.fault_->block_end = 0; // the PC is the instruction's own
    uc_emu_stop(uc);
}

bool Chip::hook_unmapped(uc_engine *, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void *user)
{
    auto &m = *static_cast<Chip *>(user);
    const char *what = "access";
    switch (type) {
    case UC_MEM_READ_UNMAPPED: what = "read of unmapped memory"; break;
    case UC_MEM_WRITE_UNMAPPED: what = "write to unmapped memory"; break;
    case UC_MEM_FETCH_UNMAPPED: what = "instruction fetch from unmapped memory"; break;
    case UC_MEM_WRITE_PROT: what = "write to read-only memory (flash)"; break;
    case UC_MEM_FETCH_PROT: what = "instruction fetch from non-executable memory"; break;
    case UC_MEM_READ_PROT: what = "read of protected memory"; break;
    default: break;
    }
    m.guest_fault(std::string(what) + " at " + hex32(static_cast<std::uint32_t>(address)) + " (" + std::to_string(size) + " bytes)");
    return false;
}

// WFE: sleep until the next event. Events here come from interrupts becoming
// pending (SCR.SEVONPEND, or an enabled interrupt).
std::optional<Picoseconds> Chip::wfe_wake_time()
{
    wfe_pc_ = read_half(resume_pc_ - 2) == wfe_t1 ? resume_pc_ - 2 : resume_pc_ - 4;
    scs_.sample_lines();
    if (fault_ || scs_.take_event())
        return std::nullopt;
    Picoseconds wake = never;
    for (unsigned n = 0; n < Timer::alarm_count; ++n) {
        const Picoseconds t = timer_.irq_rise(n);
        if (t != never && scs_.wakes_on(1ULL << n))
            wake = std::min(wake, t);
    }
    if (wake == never) {
        guest_fault("WFE with nothing left to wake the core (no armed alarm with its interrupt enabled and "
                    "SCR.SEVONPEND or the NVIC enable set)");
        fault_->pc = wfe_pc_;
        fault_->block_end = 0;
        return std::nullopt;
    }
    return wake;
}

void Chip::wake_from_wfe()
{
    scs_.sample_lines();
    scs_.take_event();
}

} // namespace veskar::emu
