#include "emulator/core/core.h"

#include <unicorn/unicorn.h>

#include "emulator/image/address_map.h"
#include "emulator/core/core_hooks.h"
#include "emulator/core/stack_scan.h"

namespace veskar::emu {

namespace {

// No hook chose where to resume (Thumb addresses are even, so no real one).
constexpr std::uint32_t resume_pc_unset = 0xFFFF'FFFF;

// EPSR.T, bit 24 of xPSR (Armv8-M ARM, B3.5.2 "The special-purpose program
// status registers").
constexpr std::uint32_t xpsr_thumb = 1u << 24;

constexpr std::uint16_t wfe_t1 = 0xBF20;

} // namespace

// Unicorn 2.1.1's uc_mem_map_ptr allocates a 32-byte array (g_array_new)
// that uc_close does not free: the engine's leak, not ours, once per region
// mapped in place. Builds with AddressSanitizer would otherwise fail every
// run at exit on it.
#if defined(__SANITIZE_ADDRESS__)
#define VESKAR_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VESKAR_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef VESKAR_ADDRESS_SANITIZER
extern "C" const char *__lsan_default_suppressions() { return "leak:g_array_new\n"; }
// Without the suppression's table at exit: stderr carries the run's own lines.
extern "C" const char *__lsan_default_options() { return "print_suppressions=0"; }
#endif

Core::Core(const FlashImage &image, const ChipConfig &config, const CoreContext &context)
    : context_(context),
      summarise_gpio_polls_(config.summarise_gpio_polls),
      entry_(find_entry_point(image)),
      blocks_([this](std::uint32_t at) { return read_half(at); }),
      register_polls_(context.chip, *this, context.sio, config.skip_gpio_polls),
      gpio_polls_(context.inputs, context.clock, context.flash),
      debug_(*this, context.watches)
{
    if (image.bytes.size() != address::flash_size)
        throw ImageError("the flash image is not the flash chip's size");
    flash_ = image.bytes;
    if (uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_) != UC_ERR_OK)
        throw ImageError("cannot create the CPU core (Unicorn)");
    uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M33);
    // Runs end only by the hooks' stops. With an empty set of exit
    // addresses instead of an `until` address, the engine has no exit
    // block to drop after each run (it looked the address up in its TLB,
    // a miss and a refused fill every time: about 850 host instructions
    // per run of the core).
    uc_ctl_exits_enable(uc_);
    // Addresses are translated by Hooks::tlb_fill rather than by the core's
    // MPU model: the same identity map and execute-never regions, except
    // that flash data loads can be sent through a window of their own.
    uc_ctl_tlb_mode(uc_, UC_TLB_VIRTUAL);
    debug_.attach(uc_);
    map_memory(image);
    Hooks::add(*this, uc_);
    context_.flash.want_watch(); // the XIP cache starts empty
    apply_flash_watch_change();
    enter_image();
}

Core::~Core()
{
    if (uc_)
        uc_close(uc_);
}

// Flash read-only, SRAM painted (stack_scan.h), and the bus's windows as
// MMIO regions: few large regions keep Unicorn's region lookup (on every
// MMIO access and RAM store) short. The engine works on the image's own
// bytes and on the core's SRAM in place, copying neither: the guest cannot
// write flash (the region is read-only, and a debugger's writes there are
// refused), so the image stays as loaded for the next reset.
void Core::map_memory(const FlashImage &image)
{
    auto *flash = const_cast<std::uint8_t *>(image.bytes.data());
    uc_mem_map_ptr(uc_, address::flash_base, address::flash_size, UC_PROT_READ | UC_PROT_EXEC, flash);
    const std::uint32_t sram_size = address::sram_end - address::sram_base;
    sram_.assign(sram_size / 4, stack_paint);
    uc_mem_map_ptr(uc_, address::sram_base, sram_size, UC_PROT_ALL, sram_.data());
    for (const auto &window : context_.bus.windows())
        Hooks::map_window(uc_, *window);
    Hooks::map_flash_load_window(*this, uc_);
}

// The boot ROM's hand-over (RP2350 datasheet §5.9.3.3; MSPLIM stays 0).
void Core::enter_image()
{
    std::uint32_t sp = entry_.sp;
    uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
    // BLX takes the Thumb bit from the entry address, so a debugger halted
    // at entry sees T set (Unicorn would only set it on the first step);
    // the flags start clear and IPSR 0, Thread mode.
    std::uint32_t xpsr = (entry_.pc & 1) ? xpsr_thumb : 0;
    uc_reg_write(uc_, UC_ARM_REG_XPSR, &xpsr);
    resume_pc_ = entry_.pc & ~1u;
    last_block_end_ = resume_pc_;
    // The ROM enters the image with BLX, which takes bit 0 as the state to
    // run in: without it the core would switch to the Arm state the M33 does
    // not have and fault on its first instruction. The model stops there,
    // as for any fault, rather than refusing an image the ROM accepts.
    if (!(entry_.pc & 1))
        fault_ = GuestFault{"the entry point " + hex32(entry_.pc) +
                                " has no Thumb bit: the core faults on its first instruction (UsageFault INVSTATE)",
                            entry_.pc, 0};
}

void Core::guest_fault(std::string message)
{
    if (!fault_) {
        // Inside a block Unicorn knows only where the block began: name the
        // whole block then.
        const std::uint32_t at = attending_in_place_ ? block_start_ : pc();
        fault_ = GuestFault{std::move(message), at, at == block_start_ ? block_end_ : 0};
    }
    stop_ = CoreStop::fault;
    uc_emu_stop(uc_);
}

std::uint32_t Core::pc() const
{
    std::uint32_t value = 0;
    uc_reg_read(uc_, UC_ARM_REG_PC, &value);
    return value;
}

bool Core::primask() const
{
    std::uint32_t value = 0;
    uc_reg_read(uc_, UC_ARM_REG_PRIMASK, &value);
    return value != 0;
}

std::uint32_t Core::flash_end() const { return address::flash_base + static_cast<std::uint32_t>(flash_.size()); }

std::uint16_t Core::read_half(std::uint32_t address) const
{
    if (address >= address::flash_base && address - address::flash_base + 2 <= flash_.size())
        return static_cast<std::uint16_t>(flash_[address - address::flash_base] | (flash_[address - address::flash_base + 1] << 8));
    std::uint16_t half = 0;
    uc_mem_read(uc_, address, &half, sizeof half);
    return half;
}

void Core::set_attention(Picoseconds t)
{
    attention_at_ = t;
    update_attention();
}

void Core::update_attention() { attention_cycles_ = context_.clock.cycles_at(attention_at_); }

void Core::advance_to(Picoseconds t)
{
    context_.clock.advance_to(t);
    update_attention();
}

CoreStop Core::execute()
{
    stop_ = CoreStop::none;
    // A hook that stops the core before an instruction (a block taken back,
    // a breakpoint) says where to resume. Unicorn's own PC is not to be
    // trusted there: while any code hook exists it is synced per hooked
    // instruction, so after a stop at a block start it can still name an
    // earlier instruction, and resuming there would run code twice.
    uc_err err = UC_ERR_OK;
    do {
        const std::uint32_t start = resume_pc_;
        resume_pc_ = resume_pc_unset;
        err = uc_emu_start(uc_, start | 1u, 0, 0, 0); // `until` unused: exits are on, and there are none
        if (resume_pc_ == resume_pc_unset)
            resume_pc_ = pc();
    } while (err == UC_ERR_OK && apply_flash_watch_change()); // then the core goes on at once
    if (err != UC_ERR_OK && !fault_) {
        // A fetch the TLB refused (execute-never) faults where the branch
        // went, as the core's own memory map had it.
        if (fetch_refused_)
            Hooks::interrupt(uc_, Hooks::prefetch_abort, this);
        else
            guest_fault(std::string("CPU error: ") + uc_strerror(err));
    }
    fetch_refused_ = false;
    if (stop_ != CoreStop::fault && stop_ != CoreStop::debug && debug_.take_watch_hit())
        stop_ = CoreStop::debug;
    return stop_;
}

// The block hook reached the attention time. Under a debugger the core
// stops as ever: a watched access may make that stop the debugger's, which
// comes before the run loop looks around.
bool Core::attend_in_place()
{
    if (debug_.active())
        return false;
    attending_in_place_ = true;
    const bool go_on = context_.runner.attend_in_place();
    attending_in_place_ = false;
    return go_on;
}

// The watch decides how the engine's TLB maps flash for data loads
// (core_hooks.cpp): emptying the TLB makes every page take the new mapping.
// The translated code stays as it is: it never depended on the watch.
// False when no change was due.
bool Core::apply_flash_watch_change()
{
    const std::optional<bool> watch = context_.flash.take_watch_change();
    if (!watch)
        return false;
    if (*watch != watching_flash_loads_) {
        watching_flash_loads_ = *watch;
        uc_ctl_flush_tlb(uc_);
    }
    return true;
}

// Stops the core before `address`. The block hook counted the whole block
// as it began: the part from `address` on has not run.
void Core::halt_before(std::uint32_t address, debug::StopEvent event)
{
    if (address >= block_start_ && address < block_end_) {
        std::uint64_t cycles = 0;
        instructions_ -= blocks_.instructions_between(address, block_end_, &cycles);
        context_.clock.remove_cycles(cycles);
    }
    block_end_ = address;
    last_block_end_ = address; // resuming there is no branch
    resume_pc_ = address;
    debug_.stopped(std::move(event));
    stop_ = CoreStop::debug;
    uc_emu_stop(uc_);
}

void Core::stopped_at_wfe() { wfe_pc_ = read_half(resume_pc_ - 2) == wfe_t1 ? resume_pc_ - 2 : resume_pc_ - 4; }

void Core::fault_at_wfe(std::string message)
{
    guest_fault(std::move(message));
    fault_->pc = wfe_pc_;
    fault_->block_end = 0;
}

} // namespace veskar::emu
