#include "machine.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "address_map.h"
#include "clocks.h"
#include "console_receiver.h"
#include "core_clock.h"
#include "data_line.h"
#include "io_bank0.h"
#include "pads_bank0.h"
#include "pins.h"
#include "pll.h"
#include "resets.h"
#include "rosc.h"
#include "sio.h"
#include "system_control.h"
#include "ticks.h"
#include "timer.h"
#include "uart.h"
#include "vcd_writer.h"
#include "xosc.h"

namespace veskar::emu {

namespace {

// Thumb: a first half-word with bits 15:11 of 0b11101 or above starts a
// 32-bit instruction (Armv8-M ARM §A5.1).
constexpr std::uint16_t thumb32_prefix = 0b11101;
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

// Words the start-up code has never written read as this, so the deepest
// overwritten word shows how far the stack grew. RAM contents are undefined
// at entry, so any pattern is as good as the real chip's.
constexpr std::uint32_t stack_paint = 0xA5C3'5A3C;
// A run of this many untouched bytes ends the scan: the stack is contiguous
// apart from locals that were never written.
constexpr std::uint32_t stack_scan_gap = 1024;

// Polling loops: a read is a repeat of the last access when nothing else
// was accessed since and the core ran at most this many instructions.
constexpr std::uint64_t poll_window = 64;
// A loop polling a register that can never change again is a hang; this
// many polls proves it without tripping on loops that count their polls.
constexpr std::uint64_t hang_polls = 1'000'000;

// How far the run may get ahead between progress reports and console flushes.
constexpr Picoseconds service_interval = from_ms(1);
// The longest stretch of WFE sleep between two progress reports.
constexpr Picoseconds sleep_slice = from_ms(50);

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

class Machine::Impl final : public DeviceHost {
public:
    Impl(const FlashImage &image, MachineConfig config, sensor::LineDevice *sensor);
    ~Impl() override;

    RunResult run(std::uint64_t cycles, Picoseconds until);
    void request_stop() { stop_requested_ = true; }

    Picoseconds now() const override { return clock_.now(); }
    void guest_fault(std::string message) override;

    // One register block as mapped into the address space.
    struct Port {
        Impl *machine = nullptr;
        RegisterBlock *block = nullptr; // null: nothing modelled here
        std::uint32_t base = 0;
        int reset_bit = -1;
        bool aliases = true;        // XOR/SET/CLR at +0x1000/+0x2000/+0x3000
        bool replicate_narrow = true; // narrow writes copied to every lane
    };

    void trace_to(std::ostream &out);
    void finish_trace();
    MachineStats stats() const;

    std::function<void(std::uint8_t, Picoseconds)> console_callback;
    std::function<void(const CycleBoundary &)> cycle_callback;
    std::function<void(Picoseconds)> progress_callback;
    std::string console_text;
    std::uint64_t cycles_done = 0;

private:
    enum class StopCause { none, wfe, attention, fault };

    void map_memory(const FlashImage &image);
    // A stretch of address space mapped into the core as one region, split
    // into equal slots, one register block each. Few large regions keep
    // Unicorn's region lookup (on every MMIO access and RAM store) short.
    struct Window {
        Impl *machine = nullptr;
        unsigned slot_shift = 0;
        std::vector<Port *> slots;
    };

    void add_block(std::uint32_t base, RegisterBlock *block, int reset_bit, bool aliases, bool replicate_narrow);
    void map_window(std::uint32_t from, std::uint32_t to, unsigned slot_shift);
    void add_hooks();
    void wire_devices();

    static void hook_block(uc_engine *uc, std::uint64_t address, std::uint32_t size, void *user);
    static bool hook_invalid(uc_engine *uc, void *user);
    static void hook_interrupt(uc_engine *uc, std::uint32_t intno, void *user);
    static bool hook_unmapped(uc_engine *uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t value, void *user);
    static std::uint64_t mmio_read(uc_engine *uc, std::uint64_t offset, unsigned size, void *user);
    static void mmio_write(uc_engine *uc, std::uint64_t offset, unsigned size, std::uint64_t value, void *user);

    std::uint32_t count_instructions(std::uint64_t address, std::uint32_t size);
    std::uint64_t bus_read(Port &port, std::uint32_t offset, unsigned size);
    void bus_write(Port &port, std::uint32_t offset, unsigned size, std::uint32_t value);
    void unmodelled(const Port &port, std::uint32_t offset, const char *what);
    void check_poll(Port &port, std::uint32_t reg, std::uint32_t value);
    NextChange next_change(Port &port, std::uint32_t reg);
    void skip_to(Picoseconds t, bool waiting);
    void cycle_boundary(Picoseconds at);
    void handle_wfe();
    void service();
    void drain_console();
    void received(const ConsoleReceiver::Byte &b);
    void sync_irqs();
    void update_attention();
    std::uint32_t pc() const;
    std::uint16_t read_half(std::uint32_t address) const;

    MachineConfig config_;
    uc_engine *uc_ = nullptr;
    std::vector<std::uint8_t> flash_;
    EntryPoint entry_;

    mutable CoreClock clock_;
    Rosc rosc_;
    Xosc xosc_;
    Pll pll_sys_;
    Clocks clocks_;
    Resets resets_;
    Ticks ticks_;
    Timer timer_;
    PadsBank0 pads_;
    IoBank0 io_;
    Uart uart_;
    DataLine sensor_line_;
    Sio sio_;
    Pins pins_;
    SystemControl scs_;
    std::vector<std::unique_ptr<Port>> ports_;
    std::vector<std::unique_ptr<Window>> windows_;

    std::unique_ptr<VcdWriter> vcd_;
    ConsoleReceiver receiver_;

    // Run state.
    std::uint32_t resume_pc_ = 0;
    StopCause stop_cause_ = StopCause::none;
    std::optional<GuestFault> fault_;
    std::atomic<bool> stop_requested_{false};
    std::uint64_t cycle_target_ = UINT64_MAX;
    Picoseconds deadline_ = never;
    Picoseconds next_service_ = 0;
    std::uint64_t attention_instructions_ = 0;
    std::uint32_t last_block_count_ = 0;
    std::size_t cycle_console_from_ = 0;
    Picoseconds interrupted_wake_ = never;

    // Polling-loop detection.
    const Port *last_port_ = nullptr;
    std::uint32_t last_reg_ = 0;
    std::uint32_t last_value_ = 0;
    std::uint64_t last_access_at_ = 0;
    unsigned repeats_ = 0;
    std::uint32_t poll_pc_ = 0;
    std::uint64_t unchanging_polls_ = 0;

    // Statistics.
    std::optional<Picoseconds> first_byte_;
    std::vector<Picoseconds> pauses_;
    Picoseconds waiting_ = 0;
    Picoseconds skipped_ = 0;
    std::uint64_t unmodelled_ = 0;
    std::uint64_t bytes_not_on_pin_ = 0;

    struct CachedBlock {
        std::uint64_t address = UINT64_MAX;
        std::uint32_t size = 0;
        std::uint32_t count = 0;
    };
    static constexpr std::size_t block_cache_entries = 1u << 13;
    std::vector<CachedBlock> block_cache_;
};

Machine::Impl::Impl(const FlashImage &image, MachineConfig config, sensor::LineDevice *sensor)
    : config_(config),
      entry_(find_entry_point(image)),
      clock_(Rosc(config.stepping).hz(0)),
      rosc_(config.stepping),
      xosc_(*this),
      pll_sys_(*this, xosc_),
      clocks_(*this, config.stepping, ClockSources{rosc_, xosc_, pll_sys_}),
      resets_(*this),
      ticks_(*this, [this] { return clocks_.clk_ref_hz(); }),
      timer_(*this, [this] { return ticks_.schedule(Ticks::timer0); }, [this] { return clocks_.clk_sys_hz(); },
             config.timer_start),
      pads_(*this),
      io_(*this),
      uart_(*this, [this] { return clocks_.clk_peri_hz(); }),
      sensor_line_(sensor),
      sio_([this] { return pins_.gpio_in(); }),
      pins_(*this, io_, pads_, sio_, uart_, sensor_line_),
      scs_(*this, entry_.vector_table,
           [this] {
               std::uint32_t primask = 0;
               uc_reg_read(uc_, UC_ARM_REG_PRIMASK, &primask);
               return primask != 0;
           }),
      receiver_([this](const ConsoleReceiver::Byte &b) { received(b); }),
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

    // The boot ROM's hand-over (RP2350 datasheet §5.9.3.3; MSPLIM stays 0).
    std::uint32_t sp = entry_.sp;
    uc_reg_write(uc_, UC_ARM_REG_SP, &sp);
    resume_pc_ = entry_.pc & ~1u;
}

Machine::Impl::~Impl()
{
    if (uc_)
        uc_close(uc_);
}

void Machine::Impl::map_memory(const FlashImage &image)
{
    uc_mem_map(uc_, address::flash_base, address::flash_size, UC_PROT_READ | UC_PROT_EXEC);
    uc_mem_write(uc_, address::flash_base, image.bytes.data(), image.bytes.size());
    const std::uint32_t sram_size = address::sram_end - address::sram_base;
    uc_mem_map(uc_, address::sram_base, sram_size, UC_PROT_ALL);
    std::vector<std::uint32_t> paint(sram_size / 4, stack_paint);
    uc_mem_write(uc_, address::sram_base, paint.data(), sram_size);

    add_block(address::clocks_base, &clocks_, -1, true, true);
    add_block(address::resets_base, &resets_, -1, true, true);
    add_block(address::io_bank0_base, &io_, reset_bit::io_bank0, true, true);
    add_block(address::pads_bank0_base, &pads_, reset_bit::pads_bank0, true, true);
    add_block(address::xosc_base, &xosc_, -1, true, true);
    add_block(address::pll_sys_base, &pll_sys_, reset_bit::pll_sys, true, true);
    add_block(address::uart0_base, &uart_, reset_bit::uart0, true, true);
    add_block(address::timer0_base, &timer_, reset_bit::timer0, true, true);
    add_block(address::ticks_base, &ticks_, -1, true, true);
    add_block(address::sio_base, &sio_, -1, false, true);
    add_block(address::scs_base, &scs_, -1, false, false);
    map_window(address::apb_window_base, address::apb_window_end, address::block_shift);
    map_window(address::ahb_window_base, address::ahb_window_end, address::block_shift);
    map_window(address::sio_base, address::sio_base + address::sio_span, address::sio_shift);
    map_window(address::scs_base, address::scs_base + address::scs_span, address::scs_shift);
}

void Machine::Impl::add_block(std::uint32_t base, RegisterBlock *block, int reset_bit, bool aliases, bool replicate_narrow)
{
    ports_.push_back(std::make_unique<Port>(Port{this, block, base, reset_bit, aliases, replicate_narrow}));
}

// Slots with no modelled block answer as unmodelled.
void Machine::Impl::map_window(std::uint32_t from, std::uint32_t to, unsigned slot_shift)
{
    auto window = std::make_unique<Window>();
    window->machine = this;
    window->slot_shift = slot_shift;
    for (std::uint64_t base = from; base < to; base += 1ULL << slot_shift) {
        const auto found = std::find_if(ports_.begin(), ports_.end(), [&](const auto &p) { return p->base == base; });
        if (found != ports_.end()) {
            window->slots.push_back(found->get());
        } else {
            ports_.push_back(std::make_unique<Port>(Port{this, nullptr, static_cast<std::uint32_t>(base), -1, false, true}));
            window->slots.push_back(ports_.back().get());
        }
    }
    uc_mmio_map(uc_, from, to - from, mmio_read, window.get(), mmio_write, window.get());
    windows_.push_back(std::move(window));
}

void Machine::Impl::add_hooks()
{
    uc_hook hook;
    uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void *>(hook_block), this, 1, 0);
    uc_hook_add(uc_, &hook, UC_HOOK_INSN_INVALID, reinterpret_cast<void *>(hook_invalid), this, 1, 0);
    uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void *>(hook_interrupt), this, 1, 0);
    uc_hook_add(uc_, &hook, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT, reinterpret_cast<void *>(hook_unmapped), this, 1, 0);
}

void Machine::Impl::wire_devices()
{
    resets_.attach(reset_bit::io_bank0, io_);
    resets_.attach(reset_bit::pads_bank0, pads_);
    resets_.attach(reset_bit::pll_sys, pll_sys_);
    resets_.attach(reset_bit::timer0, timer_);
    resets_.attach(reset_bit::uart0, uart_);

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
    io_.on_change([this](unsigned gpio) { pins_.pin_changed(gpio); });
    pads_.on_change([this](unsigned gpio) { pins_.pin_changed(gpio); });
    sio_.on_change([this] { pins_.sio_changed(); });
}

void Machine::Impl::guest_fault(std::string message)
{
    if (!fault_)
        fault_ = GuestFault{std::move(message), pc()};
    stop_cause_ = StopCause::fault;
    uc_emu_stop(uc_);
}

std::uint32_t Machine::Impl::pc() const
{
    std::uint32_t value = 0;
    uc_reg_read(uc_, UC_ARM_REG_PC, &value);
    return value;
}

std::uint16_t Machine::Impl::read_half(std::uint32_t address) const
{
    if (address >= address::flash_base && address - address::flash_base + 2 <= flash_.size())
        return static_cast<std::uint16_t>(flash_[address - address::flash_base] | (flash_[address - address::flash_base + 1] << 8));
    std::uint16_t half = 0;
    uc_mem_read(uc_, address, &half, sizeof half);
    return half;
}

// --- Time -----------------------------------------------------------------

std::uint32_t Machine::Impl::count_instructions(std::uint64_t address, std::uint32_t size)
{
    CachedBlock &entry = block_cache_[(address >> 1) & (block_cache_entries - 1)];
    if (entry.address == address && entry.size == size)
        return entry.count;
    // First run of this block: count its instructions, and since Unicorn's
    // FPU is always on, check here that the firmware enabled it.
    std::uint32_t count = 0;
    bool floating_point = false;
    for (std::uint32_t at = 0; at < size; ++count) {
        const std::uint16_t first = read_half(static_cast<std::uint32_t>(address + at));
        if ((first >> 11) >= thumb32_prefix) {
            const std::uint16_t second = read_half(static_cast<std::uint32_t>(address + at + 2));
            if ((first & coprocessor_mask) == coprocessor_mask && ((second >> 8) & fp_coprocessor_mask) == fp_coprocessor)
                floating_point = true;
            at += 4;
        } else {
            at += 2;
        }
    }
    if (floating_point && !scs_.fpu_enabled()) {
        guest_fault("floating-point instruction with CPACR.CP10 not enabled (UsageFault NOCP)");
        fault_->pc = static_cast<std::uint32_t>(address);
        return count;
    }
    entry = {address, size, count};
    return count;
}

void Machine::Impl::hook_block(uc_engine *uc, std::uint64_t address, std::uint32_t size, void *user)
{
    auto &m = *static_cast<Impl *>(user);
    const std::uint32_t count = m.count_instructions(address, size);
    m.clock_.add_instructions(count);
    if (m.clock_.instructions() >= m.attention_instructions_) {
        // Stopping here means the block has not run: take it back.
        m.clock_.remove_instructions(count);
        m.resume_pc_ = static_cast<std::uint32_t>(address);
        m.stop_cause_ = StopCause::attention;
        uc_emu_stop(uc);
    }
}

void Machine::Impl::update_attention()
{
    attention_instructions_ = clock_.instructions_at(std::min(deadline_, next_service_));
}

void Machine::Impl::skip_to(Picoseconds t, bool waiting)
{
    const Picoseconds from = now();
    if (t <= from)
        return;
    if (progress_callback)
        progress_callback(t);
    clock_.advance_to(t);
    (waiting ? waiting_ : skipped_) += t - from;
    update_attention();
}

void Machine::Impl::cycle_boundary(Picoseconds at)
{
    drain_console();
    ++cycles_done;
    pauses_.push_back(at);
    CycleBoundary boundary{cycles_done, at, console_text.substr(cycle_console_from_)};
    cycle_console_from_ = console_text.size();
    if (vcd_) {
        sensor_line_.level(at);
        vcd_->flush(at);
    }
    if (cycle_callback)
        cycle_callback(boundary);
}

// --- Bus ------------------------------------------------------------------

std::uint64_t Machine::Impl::mmio_read(uc_engine *, std::uint64_t offset, unsigned size, void *user)
{
    auto &window = *static_cast<Window *>(user);
    Port &port = *window.slots[offset >> window.slot_shift];
    const auto within = static_cast<std::uint32_t>(offset & ((1ULL << window.slot_shift) - 1));
    return window.machine->bus_read(port, within, size);
}

void Machine::Impl::mmio_write(uc_engine *, std::uint64_t offset, unsigned size, std::uint64_t value, void *user)
{
    auto &window = *static_cast<Window *>(user);
    Port &port = *window.slots[offset >> window.slot_shift];
    const auto within = static_cast<std::uint32_t>(offset & ((1ULL << window.slot_shift) - 1));
    window.machine->bus_write(port, within, size, static_cast<std::uint32_t>(value));
}

void Machine::Impl::unmodelled(const Port &port, std::uint32_t offset, const char *what)
{
    ++unmodelled_;
    if (!config_.strict)
        return;
    const std::string block = port.block ? std::string(port.block->name()) : "an unmodelled block";
    guest_fault(std::string("unmodelled ") + what + " at " + hex32(port.base + offset) + " (" + block + ")");
}

std::uint64_t Machine::Impl::bus_read(Port &port, std::uint32_t offset, unsigned size)
{
    // Reads through the atomic aliases return the register itself.
    const std::uint32_t reg = (port.aliases ? offset & address::register_mask : offset) & ~3u;
    if (!port.block) {
        unmodelled(port, offset, "read");
        return 0;
    }
    if (port.reset_bit >= 0 && resets_.held(static_cast<unsigned>(port.reset_bit))) {
        guest_fault(std::string("read of ") + hex32(port.base + offset) + " while " + std::string(port.block->name()) +
                    " is held in reset");
        return 0;
    }
    if (port.block == &uart_)
        drain_console();
    if (port.block == &scs_)
        sync_irqs();
    const std::optional<std::uint32_t> value = port.block->read(reg);
    if (!value) {
        unmodelled(port, offset, "register read");
        return 0;
    }
    check_poll(port, reg, *value);
    const unsigned shift = (offset & 3) * 8;
    const std::uint64_t lane = size >= 4 ? 0xFFFF'FFFFu : (1u << (8 * size)) - 1;
    return (*value >> shift) & lane;
}

void Machine::Impl::bus_write(Port &port, std::uint32_t offset, unsigned size, std::uint32_t value)
{
    last_port_ = nullptr;
    if (!port.block) {
        unmodelled(port, offset, "write");
        return;
    }
    if (port.reset_bit >= 0 && resets_.held(static_cast<unsigned>(port.reset_bit))) {
        guest_fault(std::string("write to ") + hex32(port.base + offset) + " while " + std::string(port.block->name()) +
                    " is held in reset");
        return;
    }
    const std::uint32_t alias = port.aliases ? (offset >> address::alias_shift) & 3 : 0;
    const std::uint32_t reg = (port.aliases ? offset & address::register_mask : offset) & ~3u;

    // RP2350 datasheet §2.1.5: IO registers take a narrow write as a full
    // write of the value copied across all lanes; the Arm PPB honours lanes.
    std::uint32_t data = value, lanes = 0xFFFF'FFFF;
    if (size < 4) {
        const std::uint32_t lane_mask = size == 1 ? 0xFFu : 0xFFFFu;
        const unsigned shift = (offset & (4 - size)) * 8;
        if (port.replicate_narrow) {
            data = (value & lane_mask) * (size == 1 ? 0x0101'0101u : 0x0001'0001u);
        } else {
            data = (value & lane_mask) << shift;
            lanes = lane_mask << shift;
        }
    }

    std::uint32_t write_value = data, mask = lanes;
    switch (alias) {
    case 1: { // XOR
        const auto current = port.block->read(reg);
        if (!current) {
            unmodelled(port, offset, "register write");
            return;
        }
        write_value = *current ^ data;
        mask = data;
        break;
    }
    case 2: write_value = data; mask = data; break; // SET
    case 3: write_value = 0; mask = data; break;    // CLR
    default: break;
    }

    const bool irq_source = port.block == &timer_ || port.block == &scs_;
    if (irq_source)
        sync_irqs();
    if (port.block == &uart_)
        drain_console();
    if (!port.block->write(reg, write_value, mask))
        unmodelled(port, offset, "register write");
    if (irq_source && !fault_)
        sync_irqs();
}

void Machine::Impl::sync_irqs()
{
    const Picoseconds t = now();
    timer_.update(t);
    scs_.sync(timer_.irq_lines());
}

NextChange Machine::Impl::next_change(Port &port, std::uint32_t reg)
{
    if (port.block == &sio_) {
        if (reg != Sio::gpio_in_offset || !config_.skip_gpio_polls)
            return NextChange::unknown();
        const Picoseconds t = sensor_line_.next_change(now());
        return t == never ? NextChange::never_changes() : NextChange::at(t);
    }
    return port.block->next_read_change(reg);
}

// A loop that reads the same register again and again, seeing the same
// value, would see it until the device's next change: go there directly.
// The third identical read from the same code block confirms the loop.
void Machine::Impl::check_poll(Port &port, std::uint32_t reg, std::uint32_t value)
{
    if (port.block == &sio_ && !config_.skip_gpio_polls) {
        last_port_ = nullptr; // GPIO polls run exactly: every one is executed
        return;
    }
    const std::uint64_t at = clock_.instructions();
    const bool repeat = last_port_ == &port && last_reg_ == reg && last_value_ == value && at - last_access_at_ <= poll_window;
    last_port_ = &port;
    last_reg_ = reg;
    last_value_ = value;
    last_access_at_ = at;
    if (!repeat) {
        repeats_ = 0;
        unchanging_polls_ = 0;
        return;
    }
    if (++repeats_ == 1) {
        poll_pc_ = pc();
        return;
    }
    if (repeats_ == 2 && pc() != poll_pc_) {
        repeats_ = 0;
        return;
    }
    const NextChange next = next_change(port, reg);
    if (next.kind == NextChange::Kind::never) {
        if (++unchanging_polls_ >= hang_polls)
            guest_fault("the guest polls " + hex32(port.base + reg) + " (" + std::string(port.block->name()) +
                        "), which can no longer change: it hangs");
        return;
    }
    if (next.kind != NextChange::Kind::at)
        return;
    const Picoseconds from = now();
    const Picoseconds target = std::min(next.time, deadline_);
    if (target <= from)
        return;
    if (target - from >= pause_threshold)
        cycle_boundary(from);
    skip_to(target, false);
    repeats_ = 0;
    if (cycles_done >= cycle_target_ || now() >= deadline_) {
        stop_cause_ = StopCause::attention;
        uc_emu_stop(uc_);
    }
}

// --- Core events ----------------------------------------------------------

bool Machine::Impl::hook_invalid(uc_engine *uc, void *user)
{
    auto &m = *static_cast<Impl *>(user);
    const std::uint32_t at = m.pc();
    m.resume_pc_ = at;
    if (m.read_half(at - 2) == wfe_t1 ||
        (static_cast<std::uint32_t>(m.read_half(at - 4)) | (static_cast<std::uint32_t>(m.read_half(at - 2)) << 16)) == wfe_t2) {
        m.stop_cause_ = StopCause::wfe;
    } else if (m.read_half(at - 2) == yield_t1) {
        m.stop_cause_ = StopCause::attention; // YIELD: a hint, nothing to do
    } else {
        m.guest_fault("undefined instruction");
        m.fault_->pc = at;
    }
    uc_emu_stop(uc);
    return true;
}

void Machine::Impl::hook_interrupt(uc_engine *uc, std::uint32_t intno, void *user)
{
    auto &m = *static_cast<Impl *>(user);
    std::string what = describe_exception(intno);
    if (intno == excp_bkpt) // BKPT #imm8: the immediate tells stand-in guests' stops apart
        what = "breakpoint (BKPT #" + std::to_string(m.read_half(m.pc()) & 0xFF) + ")";
    m.guest_fault(what);
    uc_emu_stop(uc);
}

bool Machine::Impl::hook_unmapped(uc_engine *, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void *user)
{
    auto &m = *static_cast<Impl *>(user);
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
void Machine::Impl::handle_wfe()
{
    const std::uint32_t wfe_pc = read_half(resume_pc_ - 2) == wfe_t1 ? resume_pc_ - 2 : resume_pc_ - 4;
    sync_irqs();
    if (fault_ || scs_.take_event())
        return;
    Picoseconds wake = never;
    for (unsigned n = 0; n < Timer::alarm_count; ++n) {
        const Picoseconds t = timer_.irq_rise(n);
        if (t != never && scs_.wakes_on(1ULL << n))
            wake = std::min(wake, t);
    }
    if (wake == never) {
        guest_fault("WFE with nothing left to wake the core (no armed alarm with its interrupt enabled and "
                    "SCR.SEVONPEND or the NVIC enable set)");
        fault_->pc = wfe_pc;
        return;
    }
    const Picoseconds from = now();
    // A sleep cut short by the end of a run is the same pause when it resumes.
    const bool resumed = wake == interrupted_wake_;
    interrupted_wake_ = never;
    if (!resumed && wake > from && wake - from >= pause_threshold) {
        cycle_boundary(from);
        if (cycles_done >= cycle_target_) {
            resume_pc_ = wfe_pc; // sleep again when resumed
            interrupted_wake_ = wake;
            return;
        }
    }
    // Sleep in slices so a paced run answers a stop request promptly; a
    // sleep cut short resumes at the WFE, which sleeps again.
    const Picoseconds until = std::min(wake, deadline_);
    while (now() < until) {
        skip_to(std::min(until, now() + sleep_slice), true);
        if (stop_requested_)
            break;
    }
    if (now() < wake) {
        resume_pc_ = wfe_pc;
        interrupted_wake_ = wake;
        return;
    }
    sync_irqs();
    scs_.take_event();
}

// Characters that have left the UART go onto GPIO 0 (if it is routed
// there) and into the trace and the receiver at the other end of the cable.
void Machine::Impl::drain_console()
{
    const Picoseconds t = now();
    uart_.drain(t, [&](const TxCharacter &c) {
        if (!pins_.console_connected()) {
            ++bytes_not_on_pin_;
            return;
        }
        receiver_.feed(c);
        if (vcd_) {
            for (unsigned i = 0; i < c.bits; ++i)
                vcd_->change(VcdWriter::Signal::uart_tx, c.bit_edge(i), (c.levels >> i) & 1);
            vcd_->change(VcdWriter::Signal::uart_tx, c.end, true);
        }
    });
    // The line is settled up to the first character still being sent.
    receiver_.advance(std::min(t, uart_.oldest_pending_start()));
}

void Machine::Impl::received(const ConsoleReceiver::Byte &b)
{
    if (!first_byte_)
        first_byte_ = b.time;
    console_text.push_back(static_cast<char>(b.data));
    if (console_callback)
        console_callback(b.data, b.time);
}

void Machine::Impl::service()
{
    drain_console();
    const Picoseconds t = now();
    if (vcd_) {
        sensor_line_.level(t);
        // UART characters reach the trace when they finish: the trace is
        // complete up to the oldest one still on the line.
        vcd_->flush(std::min(t, uart_.oldest_pending_start()));
    }
    if (progress_callback)
        progress_callback(t);
    next_service_ = t + service_interval;
    update_attention();
}

RunResult Machine::Impl::run(std::uint64_t cycles, Picoseconds until)
{
    cycle_target_ = cycles;
    deadline_ = until;
    stop_requested_ = false;
    next_service_ = now() + service_interval;
    update_attention();
    while (true) {
        if (fault_)
            return {StopReason::fault, fault_};
        if (cycles_done >= cycle_target_)
            return {StopReason::cycles_reached, std::nullopt};
        if (now() >= deadline_) {
            service();
            return {StopReason::time_reached, std::nullopt};
        }
        if (stop_requested_)
            return {StopReason::stop_requested, std::nullopt};

        stop_cause_ = StopCause::none;
        const uc_err err = uc_emu_start(uc_, resume_pc_ | 1u, 0xFFFF'FFFFu, 0, 0);
        resume_pc_ = pc();
        if (err != UC_ERR_OK && !fault_) {
            guest_fault(std::string("CPU error: ") + uc_strerror(err));
        }
        switch (stop_cause_) {
        case StopCause::wfe: handle_wfe(); break;
        case StopCause::attention:
        case StopCause::none: service(); break;
        case StopCause::fault: break;
        }
    }
}

// --- Trace and statistics -------------------------------------------------

void Machine::Impl::trace_to(std::ostream &out)
{
    vcd_ = std::make_unique<VcdWriter>(out);
    // Until the firmware takes GPIO 4 out of isolation the trace shows the
    // line idle; from then on every level change.
    sensor_line_.on_level([this](Picoseconds t, bool level) {
        if (!pads_.pad(Pins::sensor_gpio).isolated)
            vcd_->change(VcdWriter::Signal::dht, t, level);
    });
}

void Machine::Impl::finish_trace()
{
    if (!vcd_)
        return;
    drain_console();
    const Picoseconds t = now();
    sensor_line_.level(t);
    vcd_->finish(t);
}

MachineStats Machine::Impl::stats() const
{
    MachineStats s;
    s.first_console_byte = first_byte_;
    s.cycle_starts_of_pause = pauses_;
    s.now = now();
    s.waiting = waiting_;
    s.skipped_polling = skipped_;
    s.instructions = clock_.instructions();
    s.unmodelled_accesses = unmodelled_;
    s.console_bytes = console_text.size();
    s.bytes_not_on_pin = bytes_not_on_pin_;
    s.console_framing_errors = receiver_.framing_errors();
    s.initial_sp = entry_.sp;
    // Scan down from the initial SP for the deepest word the program wrote.
    if (entry_.sp > address::sram_base && entry_.sp <= address::sram_end) {
        const std::uint32_t span = entry_.sp - address::sram_base;
        std::vector<std::uint32_t> ram(span / 4);
        uc_mem_read(uc_, address::sram_base, ram.data(), span);
        std::uint32_t deepest = entry_.sp, untouched = 0;
        for (std::size_t i = ram.size(); i-- > 0;) {
            const std::uint32_t addr = address::sram_base + static_cast<std::uint32_t>(i) * 4;
            if (ram[i] != stack_paint) {
                deepest = addr;
                untouched = 0;
            } else if ((untouched += 4) >= stack_scan_gap) {
                break;
            }
        }
        s.stack_high_water = entry_.sp - deepest;
    }
    return s;
}

// --- Public face ----------------------------------------------------------

Machine::Machine(const FlashImage &image, MachineConfig config, sensor::LineDevice *sensor)
    : impl_(std::make_unique<Impl>(image, config, sensor))
{
}
Machine::~Machine() = default;
RunResult Machine::run(std::uint64_t cycles, Picoseconds until) { return impl_->run(cycles, until); }
void Machine::request_stop() { impl_->request_stop(); }
void Machine::on_console(std::function<void(std::uint8_t, Picoseconds)> callback) { impl_->console_callback = std::move(callback); }
void Machine::on_cycle(std::function<void(const CycleBoundary &)> callback) { impl_->cycle_callback = std::move(callback); }
void Machine::on_progress(std::function<void(Picoseconds)> callback) { impl_->progress_callback = std::move(callback); }
void Machine::trace_to(std::ostream &out) { impl_->trace_to(out); }
void Machine::finish_trace() { impl_->finish_trace(); }
const std::string &Machine::console() const { return impl_->console_text; }
std::uint64_t Machine::cycles_completed() const { return impl_->cycles_done; }
Picoseconds Machine::now() const { return impl_->now(); }
MachineStats Machine::stats() const { return impl_->stats(); }

} // namespace veskar::emu
