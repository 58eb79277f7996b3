#include "emulator/core/chip.h"

#include <algorithm>
#include <array>

#include "emulator/bus/address_map.h"

namespace veskar::emu {

namespace {

// No hook chose where to resume (Thumb addresses are even, so no real one).
constexpr std::uint32_t resume_pc_unset = 0xFFFF'FFFF;

// EPSR.T, bit 24 of xPSR (Armv8-M ARM, B3.5.2 "The special-purpose program
// status registers").
constexpr std::uint32_t xpsr_thumb = 1u << 24;

// Words the start-up code has never written read as this, so the deepest
// overwritten word shows how far the stack grew. RAM contents are undefined
// at entry, so any pattern is as good as the real chip's.
constexpr std::uint32_t stack_paint = 0xA5C3'5A3C;
// A run of this many untouched bytes ends the scan: the stack is contiguous
// apart from locals that were never written.
constexpr std::uint32_t stack_scan_gap = 1024;
// The scan reads RAM in pieces this large, from the initial SP down.
constexpr std::uint32_t stack_scan_chunk = 256;

// Few large regions keep Unicorn's region lookup (on every MMIO access and
// RAM store) short. Slots with no modelled block answer as unmodelled.
constexpr std::array bus_windows = {
    BusWindow{address::apb_window_base, address::apb_window_end, address::block_shift},
    BusWindow{address::ahb_window_base, address::ahb_window_end, address::block_shift},
    BusWindow{address::sio_base, address::sio_base + address::sio_span, address::sio_shift},
    BusWindow{address::scs_base, address::scs_base + address::scs_span, address::scs_shift},
};

// Power-on to the image's first instruction. Not published; the parts that
// are known (RP2350 datasheet §7.6.1.1 and the boot ROM's flash path): the
// power-on reset delay of 3-10 us, about 100 us to clear USB RAM, nine strap
// samples of 1 us, the TRNG start-up of about 11.8k ROSC-clocked cycles
// (about 1 ms at A2's ROSC speed, 0.25 ms on A3/A4), one 512-byte flash
// read, plus the ROM's other work. Their sum puts the total between 1 and
// 3 ms; the model takes 2 ms on A2 and 1 ms on A3/A4, whose ROSC runs about
// four times faster.
Picoseconds boot_rom_time(Stepping stepping) { return stepping == Stepping::a2 ? milliseconds(2) : milliseconds(1); }

// A summarised GPIO loop never reads the same input three times, so the
// skip would never see a loop to act on: skipping replaces summarising.
MachineConfig in_force(MachineConfig config)
{
    if (config.skip_gpio_polls)
        config.summarise_gpio_polls = false;
    return config;
}

} // namespace

Chip::Chip(const FlashImage &image, const MachineConfig &config, const BoardWiring &board, ChipHost &host)
    : config_(in_force(config)),
      host_(host),
      entry_(find_entry_point(image)),
      clock_(Rosc(config.stepping).hz(0)),
      rosc_(config.stepping),
      xosc_(*this, board.crystal_hz),
      pll_sys_(*this, xosc_),
      clocks_(*this, config.stepping, ClockSources{rosc_, xosc_, pll_sys_}),
      resets_(*this),
      ticks_(*this, [this] { return clocks_.clk_ref_hz(); }),
      timer_(*this, [this] { return ticks_.schedule(Ticks::timer0); }, [this] { return clocks_.clk_sys_hz(); },
             config.timer_start),
      pads_(*this),
      io_(*this),
      uart_(*this, [this] { return clocks_.clk_peri_hz(); }),
      sio_([this] { return pins_.gpio_in(); }),
      pins_(*this, io_, pads_, sio_, uart_, board.line_gpio, *board.line),
      scs_(*this, entry_.vector_table,
           [this] {
               std::uint32_t primask = 0;
               uc_reg_read(uc_, UC_ARM_REG_PRIMASK, &primask);
               return primask != 0;
           },
           // TIMER0_IRQ_n is IRQ n (RP2350 datasheet §3.2).
           [this] {
               timer_.update(now());
               return std::uint64_t{timer_.irq_lines()};
           }),
      memory_map_{
          {address::clocks_base, &clocks_, std::nullopt, BusAccess::io},
          {address::resets_base, &resets_, std::nullopt, BusAccess::io},
          {address::io_bank0_base, &io_, reset_bit::io_bank0, BusAccess::io},
          {address::pads_bank0_base, &pads_, reset_bit::pads_bank0, BusAccess::io},
          {address::xosc_base, &xosc_, std::nullopt, BusAccess::io},
          {address::pll_sys_base, &pll_sys_, reset_bit::pll_sys, BusAccess::io},
          {address::uart0_base, &uart_, reset_bit::uart0, BusAccess::io},
          {address::timer0_base, &timer_, reset_bit::timer0, BusAccess::io},
          {address::ticks_base, &ticks_, std::nullopt, BusAccess::io},
          {address::sio_base, &sio_, std::nullopt, BusAccess::sio},
          {address::scs_base, &scs_, std::nullopt, BusAccess::ppb},
          {address::xip_qmi_base, &qmi_, std::nullopt, BusAccess::io},
          {address::boot_ram_base, &boot_ram_, std::nullopt, BusAccess::io},
      },
      block_cache_(block_cache_entries)
{
    clock_.set_hz(clocks_.clk_sys_hz());
    flash_ = image.bytes;
    if (uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_) != UC_ERR_OK)
        throw ImageError("cannot create the CPU core (Unicorn)");
    uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M33);
    map_memory(image);
    add_hooks();
    wire_devices();
    flash_watch_wanted_ = true; // the XIP cache starts empty
    apply_flash_watch_change();

    // The boot ROM's hand-over (RP2350 datasheet §5.9.3.3; MSPLIM stays 0).
    std::uint32_t sp = entry_.sp;
    uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
    // BLX takes the Thumb bit from the entry address, so a debugger halted
    // at entry sees T set (Unicorn would only set it on the first step);
    // the flags start clear and IPSR 0, Thread mode.
    std::uint32_t xpsr = (entry_.pc & 1) ? xpsr_thumb : 0;
    uc_reg_write(uc_, UC_ARM_REG_XPSR, &xpsr);
    resume_pc_ = entry_.pc & ~1u;
    last_block_end_ = resume_pc_;
    line_ = board.line;
    line_gpio_ = board.line_gpio;
    // The ROM's own run comes first.
    rom_time_ = boot_rom_time(config.stepping);
    clock_.advance_to(rom_time_);
    resets_.released_by_boot_rom(rom_time_);
    // The ROM enters the image with BLX, which takes bit 0 as the state to
    // run in: without it the core would switch to the Arm state the M33 does
    // not have and fault on its first instruction. The model stops there,
    // as for any fault, rather than refusing an image the ROM accepts.
    if (!(entry_.pc & 1))
        fault_ = GuestFault{"the entry point " + hex32(entry_.pc) +
                                " has no Thumb bit: the core faults on its first instruction (UsageFault INVSTATE)",
                            entry_.pc, 0};
}

Chip::~Chip()
{
    if (uc_)
        uc_close(uc_);
}

void Chip::map_memory(const FlashImage &image)
{
    uc_mem_map(uc_, address::flash_base, address::flash_size, UC_PROT_READ | UC_PROT_EXEC);
    uc_mem_write(uc_, address::flash_base, image.bytes.data(), image.bytes.size());
    const std::uint32_t sram_size = address::sram_end - address::sram_base;
    uc_mem_map(uc_, address::sram_base, sram_size, UC_PROT_ALL);
    std::vector<std::uint32_t> paint(sram_size / 4, stack_paint);
    uc_mem_write(uc_, address::sram_base, paint.data(), sram_size);
    for (const BusWindow &window : bus_windows)
        map_window(window);
}

void Chip::map_window(const BusWindow &bus_window)
{
    auto window = std::make_unique<Window>();
    window->chip = this;
    window->slot_shift = bus_window.slot_shift;
    for (std::uint64_t base = bus_window.from; base < bus_window.to; base += 1ULL << bus_window.slot_shift) {
        const auto found = std::find_if(memory_map_.begin(), memory_map_.end(), [&](const MappedBlock &b) { return b.base == base; });
        if (found != memory_map_.end()) {
            window->slots.push_back(&*found);
        } else {
            unmodelled_slots_.push_back(std::make_unique<MappedBlock>(MappedBlock{static_cast<std::uint32_t>(base), nullptr, std::nullopt, BusAccess::io}));
            window->slots.push_back(unmodelled_slots_.back().get());
        }
    }
    uc_mmio_map(uc_, bus_window.from, bus_window.to - bus_window.from, mmio_read, window.get(), mmio_write, window.get());
    windows_.push_back(std::move(window));
}

void Chip::add_hooks()
{
    uc_hook hook;
    uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void *>(hook_block), this, 1, 0);
    uc_hook_add(uc_, &hook, UC_HOOK_INSN_INVALID, reinterpret_cast<void *>(hook_invalid), this, 1, 0);
    uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void *>(hook_interrupt), this, 1, 0);
    uc_hook_add(uc_, &hook, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void *>(hook_unmapped), this, 1, 0);
}

void Chip::wire_devices()
{
    for (const MappedBlock &b : memory_map_)
        if (b.reset_bit)
            resets_.attach(*b.reset_bit, *b.block);

    xosc_.on_change([this] {
        pll_sys_.reference_changed();
        clocks_.source_changed();
    });
    pll_sys_.on_change([this] { clocks_.source_changed(); });
    clocks_.on_change([this] {
        clock_.set_hz(clocks_.clk_sys_hz());
        update_attention();
        ticks_.clk_ref_changed();
        timer_.rate_changed();
        uart_.clocks_changed();
    });
    ticks_.on_change([this](unsigned generator) {
        if (generator == Ticks::timer0)
            timer_.rate_changed();
    });
    timer_.on_irq_change([this] { scs_.sample_lines(); });
    io_.on_change([this](unsigned gpio) { pins_.pin_changed(gpio); });
    pads_.on_change([this](unsigned gpio) { pins_.pin_changed(gpio); });
    sio_.on_change([this] { pins_.sio_changed(); });
}

void Chip::guest_fault(std::string message)
{
    if (!fault_) {
        // Inside a block Unicorn knows only where the block began: name the
        // whole block then.
        const std::uint32_t at = pc();
        fault_ = GuestFault{std::move(message), at, at == block_start_ ? block_end_ : 0};
    }
    stop_ = CoreStop::fault;
    uc_emu_stop(uc_);
}

std::uint32_t Chip::pc() const
{
    std::uint32_t value = 0;
    uc_reg_read(uc_, UC_ARM_REG_PC, &value);
    return value;
}

std::uint16_t Chip::read_half(std::uint32_t address) const
{
    if (address >= address::flash_base && address - address::flash_base + 2 <= flash_.size())
        return static_cast<std::uint16_t>(flash_[address - address::flash_base] | (flash_[address - address::flash_base + 1] << 8));
    std::uint16_t half = 0;
    uc_mem_read(uc_, address, &half, sizeof half);
    return half;
}

void Chip::set_attention(Picoseconds t)
{
    attention_at_ = t;
    update_attention();
}

void Chip::update_attention() { attention_cycles_ = clock_.cycles_at(attention_at_); }

void Chip::advance_to(Picoseconds t)
{
    clock_.advance_to(t);
    update_attention();
}

CoreStop Chip::execute()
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
        err = uc_emu_start(uc_, start | 1u, 0xFFFF'FFFFu, 0, 0);
        if (resume_pc_ == resume_pc_unset)
            resume_pc_ = pc();
    } while (err == UC_ERR_OK && apply_flash_watch_change()); // then the core goes on at once
    if (stale_translations_) {
        drop_translations();
        stale_translations_ = false;
    }
    if (err != UC_ERR_OK && !fault_)
        guest_fault(std::string("CPU error: ") + uc_strerror(err));
    // A watched access by the last instruction before the core stopped for
    // something else: that instruction is done, the stop is the debugger's.
    if (watch_hit_ && stop_ != CoreStop::fault && stop_ != CoreStop::debug) {
        debug_stop_ = *watch_hit_;
        watch_hit_.reset();
        stop_ = CoreStop::debug;
    }
    return stop_;
}

// Scans down from the initial SP, a small piece at a time, for the deepest
// word the program wrote; it stops at the first gap of untouched paint long
// enough to end any stack. Reads only the stack and the gap, so a caller may
// ask every cycle.
std::uint32_t Chip::stack_high_water() const
{
    if (entry_.sp <= address::sram_base || entry_.sp > address::sram_end)
        return 0;
    std::uint32_t deepest = entry_.sp, untouched = 0;
    std::array<std::uint32_t, stack_scan_chunk / 4> words{};
    for (std::uint32_t top = entry_.sp; top > address::sram_base && untouched < stack_scan_gap;) {
        const std::uint32_t bytes = std::min(stack_scan_chunk, top - address::sram_base) & ~3u;
        if (bytes == 0)
            break;
        const std::uint32_t from = top - bytes;
        uc_mem_read(uc_, from, words.data(), bytes);
        for (std::size_t i = bytes / 4; i-- > 0 && untouched < stack_scan_gap;) {
            if (words[i] != stack_paint) {
                deepest = from + static_cast<std::uint32_t>(i) * 4;
                untouched = 0;
            } else {
                untouched += 4;
            }
        }
        top = from;
    }
    return entry_.sp - deepest;
}

} // namespace veskar::emu
