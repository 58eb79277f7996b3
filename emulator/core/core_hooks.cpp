// What the core does by itself between instructions: each code block's
// cost on the clock (flash code through the XIP cache), GPIO polling loops
// run in one step, register polls handed to the run loop, WFE and YIELD,
// and stopping on faults.

#include "emulator/core/core_hooks.h"

#include <array>
#include <bit>
#include <utility>

#include "emulator/image/address_map.h"
#include "emulator/core/instruction_cost.h"

namespace veskar::emu {

namespace {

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

const char *describe_access(uc_mem_type type)
{
    switch (type) {
    case UC_MEM_READ_UNMAPPED: return "read of unmapped memory";
    case UC_MEM_WRITE_UNMAPPED: return "write to unmapped memory";
    case UC_MEM_FETCH_UNMAPPED: return "instruction fetch from unmapped memory";
    case UC_MEM_WRITE_PROT: return "write to read-only memory (flash)";
    case UC_MEM_FETCH_PROT: return "instruction fetch from non-executable memory";
    case UC_MEM_READ_PROT: return "read of protected memory";
    default: return "access";
    }
}


constexpr int core_register_ids[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2, UC_ARM_REG_R3,
                                       UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6, UC_ARM_REG_R7,
                                       UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                                       UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};

// Where the engine finds flash for data loads while they are watched: a
// window above the core's 4 GB address space, so no guest address reaches
// it.
constexpr std::uint64_t flash_load_window = 0x1'0000'0000 + address::flash_base;

bool in_flash(std::uint64_t address)
{
    return address >= address::flash_base && address - address::flash_base < address::flash_size;
}

// The Armv8-M default memory map, which holds while the MPU is off
// (Armv8-M Architecture Reference Manual, "The system address map"): the
// Peripheral region and everything from the Device regions up (Device,
// System) are execute-never.
constexpr std::uint64_t peripheral_region_base = 0x4000'0000;
constexpr std::uint64_t external_ram_region_base = 0x6000'0000;
constexpr std::uint64_t device_region_base = 0xA000'0000;

bool execute_never(std::uint64_t address)
{
    return (address >= peripheral_region_base && address < external_ram_region_base) || address >= device_region_base;
}

} // namespace

void Core::Hooks::add(Core &core, uc_engine *uc)
{
    uc_hook hook;
    uc_hook_add(uc, &hook, UC_HOOK_TLB_FILL, reinterpret_cast<void *>(tlb_fill), &core, 1, 0);
    uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void *>(block), &core, 1, 0);
    uc_hook_add(uc, &hook, UC_HOOK_INSN_INVALID, reinterpret_cast<void *>(invalid), &core, 1, 0);
    uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void *>(interrupt), &core, 1, 0);
    uc_hook_add(uc, &hook, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void *>(unmapped), &core, 1, 0);
}

void Core::Hooks::map_window(uc_engine *uc, const Bus::Window &window)
{
    void *user = const_cast<Bus::Window *>(&window);
    uc_mmio_map(uc, window.from, window.span(), mmio_read, user, mmio_write, user);
}

// Data the core loads from flash (literal pools, strings, tables) comes
// through the XIP cache like its code. A memory hook would see each load,
// but its mere presence sends every load and store of the engine down the
// slow path and has the code translated again once it goes; instead, while
// the watch is on, the TLB maps flash pages for data loads onto this
// window, whose reads the engine hands here one by one.
void Core::Hooks::map_flash_load_window(Core &core, uc_engine *uc)
{
    uc_mmio_map(uc, flash_load_window, address::flash_size, flash_load, &core, flash_load_window_write, &core);
}

std::uint64_t Core::Hooks::flash_load(uc_engine *, std::uint64_t offset, unsigned size, void *user)
{
    Core &m = *static_cast<Core *>(user);
    m.context_.flash.load(address::flash_base + static_cast<std::uint32_t>(offset), size);
    std::uint64_t value = 0;
    for (unsigned i = size; i-- > 0;)
        value = (value << 8) | m.flash_[offset + i];
    return value;
}

// Never reached: the window is mapped for data loads only.
void Core::Hooks::flash_load_window_write(uc_engine *, std::uint64_t, unsigned, std::uint64_t, void *) {}

// The engine's TLB: every address maps to itself with the rights the core's
// default memory map gives it, except that while flash loads are watched a
// flash page holds either its code (fetches) or the load window (loads),
// whichever was asked for last. A store to flash keeps the page's own
// mapping, where the engine refuses it as a write to read-only memory.
bool Core::Hooks::tlb_fill(uc_engine *, std::uint64_t page, uc_mem_type type, uc_tlb_entry *entry, void *user)
{
    Core &m = *static_cast<Core *>(user);
    entry->paddr = page;
    entry->perms = execute_never(page) ? static_cast<uc_prot>(UC_PROT_READ | UC_PROT_WRITE) : UC_PROT_ALL;
    if (type == UC_MEM_FETCH && execute_never(page))
        m.fetch_refused_ = true;
    if (m.watching_flash_loads_ && in_flash(page)) {
        if (type == UC_MEM_READ) {
            entry->paddr = flash_load_window + (page - address::flash_base);
            entry->perms = UC_PROT_READ;
        } else {
            entry->perms = type == UC_MEM_FETCH ? UC_PROT_EXEC : UC_PROT_WRITE;
        }
    }
    return true;
}

std::uint64_t Core::Hooks::mmio_read(uc_engine *, std::uint64_t offset, unsigned size, void *user)
{
    const auto &window = *static_cast<const Bus::Window *>(user);
    return window.bus->read(window, offset, size);
}

void Core::Hooks::mmio_write(uc_engine *, std::uint64_t offset, unsigned size, std::uint64_t value, void *user)
{
    const auto &window = *static_cast<const Bus::Window *>(user);
    window.bus->write(window, offset, size, value);
}

// Before each code block: its cost goes on the clock as it starts, unless
// the attention time comes first and the runner needs the core stopped (the
// block then has not run) or the flash load watch is to change (the block
// runs after the change). Where the runner looks around in place, the
// block runs, as it would once the core was started again: at the same
// time either the attention time now lies past the block, or it lies
// inside it, and only running the block gets there.
void Core::Hooks::block(uc_engine *uc, std::uint64_t address, std::uint32_t size, void *user)
{
    Core &m = *static_cast<Core *>(user);
    const auto at = static_cast<std::uint32_t>(address);
    m.block_start_ = at;
    m.block_end_ = at + size;
    CodeBlock &code = m.blocks_.at(at, size);
    // Unicorn's FPU is always on: check here that the firmware enabled it.
    if (code.floating_point && !m.context_.scs.fpu_enabled()) {
        m.guest_fault("floating-point instruction with CPACR.CP10 not enabled (UsageFault NOCP)");
        m.fault_->pc = at;
        return;
    }
    // A block that does not follow on from the last one was reached by a
    // taken branch: the pipeline refills.
    std::uint64_t cycles = code.cycles + (at != m.last_block_end_ ? taken_branch_penalty : 0);
    const bool past_attention = std::exchange(m.past_attention_, false);
    CoreClock &clock = m.context_.clock;
    if (clock.cycles() + cycles >= m.attention_cycles_ && !past_attention && !m.attend_in_place()) {
        m.resume_pc_ = at;
        m.stop_ = CoreStop::attention;
        uc_emu_stop(uc);
        return;
    }
    XipFlash &flash = m.context_.flash;
    // Code whose lines are all in the cache, with the load watch off (the
    // steady state): nothing to fetch and no watch to change.
    const bool from_flash = code.in_flash;
    if (from_flash && (m.watching_flash_loads_ || !flash.resident(code.code))) {
        if (flash.watch_change_due(code.code, m.watching_flash_loads_)) {
            m.resume_pc_ = at;
            uc_emu_stop(uc);
            return;
        }
        cycles += flash.fetch(code.code);
    }
    clock.add_cycles(cycles);
    m.instructions_ += code.count;
    m.last_block_end_ = m.block_end_;
    if (from_flash)
        flash.code_ran();
    if (code.may_poll && m.summarise_gpio_polls_ && !m.debug_.active())
        m.summarise_poll(code);
}

bool Core::Hooks::invalid(uc_engine *uc, void *user)
{
    Core &m = *static_cast<Core *>(user);
    const std::uint32_t at = m.pc();
    m.resume_pc_ = at;
    const std::uint32_t t2 = static_cast<std::uint32_t>(m.read_half(at - 4)) | (static_cast<std::uint32_t>(m.read_half(at - 2)) << 16);
    if (m.read_half(at - 2) == wfe_t1 || t2 == wfe_t2) {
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

void Core::Hooks::interrupt(uc_engine *uc, std::uint32_t intno, void *user)
{
    Core &m = *static_cast<Core *>(user);
    std::string what = describe_exception(intno);
    if (intno == excp_bkpt) // BKPT #imm8: the immediate tells stand-in guests' stops apart
        what = "breakpoint (BKPT #" + std::to_string(m.read_half(m.pc()) & 0xFF) + ")";
    m.guest_fault(what);
    m.fault_->block_end = 0; // the PC is the instruction's own
    uc_emu_stop(uc);
}

bool Core::Hooks::unmapped(uc_engine *, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void *user)
{
    static_cast<Core *>(user)->guest_fault(std::string(describe_access(type)) + " at " +
                                           hex32(static_cast<std::uint32_t>(address)) + " (" + std::to_string(size) +
                                           " bytes)");
    return false;
}

// The registers R0-R14 named by `which` (bit n for rn) and the APSR, in one
// call into the engine.
void Core::read_registers(CoreRegisters &regs, std::uint16_t which) const
{
    std::array<int, 16> ids;
    std::array<void *, 16> values;
    int count = 0;
    for (std::uint32_t left = which & 0x7FFFu; left; left &= left - 1) {
        const auto n = static_cast<unsigned>(std::countr_zero(left));
        ids[count] = core_register_ids[n];
        values[count++] = &regs.r[n];
    }
    ids[count] = UC_ARM_REG_APSR;
    values[count++] = &regs.apsr;
    uc_reg_read_batch(uc_, ids.data(), values.data(), count);
}

// The core is about to run an iteration of what may be a GPIO polling loop:
// run the iterations that would read the same input in one step. Where a
// loop was proven before, only the registers such loops use are read (the
// others stay 0 on both sides of the write-back below, so none is written);
// all of them when none of those loops matches.
void Core::summarise_poll(CodeBlock &block)
{
    constexpr std::uint16_t all_registers = 0x7FFF;
    CoreRegisters regs;
    const std::uint16_t known = block.poll_registers;
    std::uint16_t read = known ? known : all_registers;
    read_registers(regs, read);
    regs.r[15] = block.code.address;
    const std::uint32_t value = context_.inputs.gpio_in();
    const std::uint64_t budget = attention_cycles_ - context_.clock.cycles();
    bool partial = false;
    auto jump = gpio_polls_.plan(block, regs, value, budget, blocks_.code(), known ? &partial : nullptr);
    if (partial) {
        read = all_registers;
        read_registers(regs, read);
        jump = gpio_polls_.plan(block, regs, value, budget, blocks_.code());
    }
    if (!jump)
        return;
    // The registers the jump changed, in one call: only read ones can have
    // (a loop writes only registers its block's poll_registers name).
    std::array<int, 16> ids;
    std::array<void *, 16> values;
    CoreRegisters &after = jump->after;
    int changed = 0;
    for (std::uint32_t left = read; left; left &= left - 1) {
        const auto i = static_cast<unsigned>(std::countr_zero(left));
        if (after.r[i] != regs.r[i]) {
            ids[changed] = core_register_ids[i];
            values[changed++] = &after.r[i];
        }
    }
    if (after.apsr != regs.apsr) {
        ids[changed] = UC_ARM_REG_APSR;
        values[changed++] = &after.apsr;
    }
    if (changed)
        uc_reg_write_batch(uc_, ids.data(), values.data(), changed);
    context_.clock.add_cycles(jump->cycles);
    instructions_ += jump->instructions;
    gpio_polls_.jumped(*jump);
}

// A confirmed register poll: time passes to the register's next change,
// and the core stops if the run loop has to look around.
void Core::register_read(const MappedBlock &port, std::uint32_t reg, std::uint32_t value)
{
    const std::optional<Picoseconds> next = register_polls_.read(port, reg, value, instructions_);
    if (next && context_.runner.skip_poll(*next)) {
        stop_ = CoreStop::attention;
        uc_emu_stop(uc_);
    }
}

} // namespace veskar::emu
