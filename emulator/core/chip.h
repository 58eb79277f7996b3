// The RP2350 itself: the Cortex-M33 core (Unicorn), the bus with its
// register blocks as one memory-map table, and the pin mux. What is wired to
// the pins comes from the board; how long the chip runs and what happens
// between runs is the run loop's business.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <map>
#include <memory>
#include <span>
#include <optional>
#include <vector>

#include "emulator/bus/boot_ram.h"
#include "emulator/devices/clocks.h"
#include "emulator/core/core_clock.h"
#include "emulator/board/data_line.h"
#include "emulator/gdb/debug_target.h"
#include "emulator/run/image.h"
#include "emulator/devices/io_bank0.h"
#include "emulator/run/machine.h"
#include "emulator/bus/memory_map.h"
#include "emulator/devices/pads_bank0.h"
#include "emulator/board/pins.h"
#include "emulator/devices/pll.h"
#include "emulator/core/poll_loop.h"
#include "emulator/devices/qmi.h"
#include "emulator/devices/resets.h"
#include "emulator/devices/rosc.h"
#include "emulator/devices/sio.h"
#include "emulator/devices/system_control.h"
#include "emulator/devices/ticks.h"
#include "emulator/devices/timer.h"
#include "emulator/devices/uart.h"
#include "emulator/bus/xip_cache.h"
#include "emulator/devices/xosc.h"

namespace veskar::emu {

// What the board puts around the chip.
struct BoardWiring {
    std::uint64_t crystal_hz = 0;
    unsigned line_gpio = 0; // the pin `line` is attached to
    DataLine *line = nullptr;
};

// What the chip asks of whoever runs it.
class ChipHost {
public:
    virtual ~ChipHost() = default;
    // A polling loop would read the same value until `next_change`: let
    // time pass up to it. True when the run has to stop now.
    virtual bool skip_poll(Picoseconds next_change) = 0;
};

// Why the core came back from a run.
enum class CoreStop { none, wfe, attention, fault, debug };

class Chip final : public DeviceHost {
public:
    Chip(const FlashImage &image, const MachineConfig &config, const BoardWiring &board, ChipHost &host);
    ~Chip() override;
    Chip(const Chip &) = delete;
    Chip &operator=(const Chip &) = delete;

    Picoseconds now() const override { return clock_.now(); }
    void guest_fault(std::string message) override;

    // Runs the core from where it stopped until something needs the run
    // loop: a WFE, the attention time, or a fault.
    CoreStop execute();
    // The core stops to let the run loop look around once time reaches `t`.
    void set_attention(Picoseconds t);
    // The next code block runs even if it takes time past the attention
    // time: a code block cannot stop part-way, so a moment closer than its
    // length is reached only by running it.
    void run_past_attention_once() { past_attention_ = true; }
    // Time passes without the core (sleep, skipped polls).
    void advance_to(Picoseconds t);
    std::uint64_t instructions() const { return instructions_; }
    std::uint64_t polls_summarised() const { return polls_summarised_; }
    Picoseconds rom_time() const { return rom_time_; }

    // WFE: when the core may wake; nothing when the WFE completes at once (a
    // pending event, which it consumes, or a fault: nothing can ever wake it).
    std::optional<Picoseconds> wfe_wake_time();
    // The core slept until the wake: take the event.
    void wake_from_wfe();
    // The sleep was cut short: the core resumes at the WFE and sleeps again.
    void resume_at_wfe() { resume_pc_ = wfe_pc_; }

    const std::optional<GuestFault> &fault() const { return fault_; }
    std::uint64_t unmodelled_accesses() const { return unmodelled_; }
    std::uint32_t initial_sp() const { return entry_.sp; }
    // Bytes below the initial SP the program ever wrote.
    std::uint32_t stack_high_water() const;

    // The level GPIO `gpio` reads now (SIO GPIO_IN).
    bool pin_level(unsigned gpio) { return ((pins_.gpio_in() >> gpio) & 1u) != 0; }
    // TIMER0's microsecond count at `at` (not before its last reconfiguration).
    std::uint64_t timer_count(Picoseconds at) const { return timer_.count(at); }

    Uart &uart() { return uart_; }
    const Pins &pins() const { return pins_; }

    // --- What a debugger sees and does (chip_debug.cpp) ---
    std::uint32_t read_register(gdb::Reg reg) const;
    // Writing the PC moves the core on: a fault it stopped at is forgotten.
    void write_register(gdb::Reg reg, std::uint32_t value);
    // Flash and SRAM as the core sees them; register blocks through peek()
    // (reads change nothing), writes through the bus as the core's would.
    bool debug_read(std::uint32_t address, std::span<std::uint8_t> out) const;
    bool debug_write(std::uint32_t address, std::span<const std::uint8_t> bytes);
    std::vector<gdb::MemoryRegion> memory_regions() const;
    // Kept inside the emulator as hooks: the image is never patched.
    bool add_breakpoint(std::uint32_t address);
    bool remove_breakpoint(std::uint32_t address);
    bool add_watchpoint(std::uint32_t address, std::uint32_t length, gdb::WatchKind kind);
    bool remove_watchpoint(std::uint32_t address, std::uint32_t length, gdb::WatchKind kind);
    // Before the core runs for a debugger: `step` stops it after one
    // instruction; a breakpoint on the instruction it resumes at does not
    // stop it again.
    void arm_debug(bool step);
    // Why execute() returned CoreStop::debug.
    const gdb::StopEvent &debug_stop() const { return debug_stop_; }

private:
    // One slot of a bus window: a mapped block, or nothing.
    struct Window {
        Chip *chip = nullptr;
        unsigned slot_shift = 0;
        std::vector<const MappedBlock *> slots;
    };

    void map_memory(const FlashImage &image);
    void map_window(const BusWindow &window);
    void add_hooks();
    void wire_devices();

    static void hook_block(uc_engine *uc, std::uint64_t address, std::uint32_t size, void *user);
    static bool hook_invalid(uc_engine *uc, void *user);
    static void hook_interrupt(uc_engine *uc, std::uint32_t intno, void *user);
    static bool hook_unmapped(uc_engine *uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t value, void *user);
    static void hook_flash_read(uc_engine *uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t value, void *user);
    static std::uint64_t mmio_read(uc_engine *uc, std::uint64_t offset, unsigned size, void *user);
    static void mmio_write(uc_engine *uc, std::uint64_t offset, unsigned size, std::uint64_t value, void *user);

    // A translated code block's cost, worked out on its first run.
    struct CachedBlock {
        std::uint64_t address = UINT64_MAX;
        std::uint32_t size = 0;
        std::uint32_t count = 0;  // instructions
        std::uint32_t cycles = 0; // their cost with zero-wait-state memory, branches not taken
        // The XIP cache's eviction count when all the block's lines were last
        // found resident: while it stands, they still are.
        std::uint64_t resident_at = UINT64_MAX;
        bool may_poll = false; // may start a GPIO polling loop
    };

    CachedBlock *block_cost(std::uint64_t address, std::uint32_t size);
    bool flash_watch_change_due(const CachedBlock &block);
    bool apply_flash_watch_change();
    void drop_translations();
    std::uint64_t fetch_lines(CachedBlock &block);
    void summarise_poll(CachedBlock &block);
    std::optional<PollLoop> proven_poll_loop(CachedBlock &block, const CoreRegisters &regs, std::uint32_t value);
    std::uint32_t instructions_between(std::uint32_t from, std::uint32_t to, std::uint64_t *cycles = nullptr) const;
    static void hook_code(uc_engine *uc, std::uint64_t address, std::uint32_t size, void *user);
    static void hook_breakpoint(uc_engine *uc, std::uint64_t address, std::uint32_t size, void *user);
    static void hook_ram_access(uc_engine *uc, uc_mem_type type, std::uint64_t address, int size, std::int64_t value, void *user);
    void on_instruction(std::uint32_t address);
    void watched_access(std::uint32_t address, unsigned size, bool write);
    void halt_before(std::uint32_t address, gdb::StopEvent event);
    void update_debug_hooks();
    const MappedBlock *mapped_at(std::uint32_t address, std::uint32_t &offset) const;
    std::uint64_t bus_read(const MappedBlock &port, std::uint32_t offset, unsigned size);
    void bus_write(const MappedBlock &port, std::uint32_t offset, unsigned size, std::uint32_t value);
    bool held_in_reset(const MappedBlock &port, std::uint32_t offset, const char *access);
    void unmodelled(const MappedBlock &port, std::uint32_t offset, const char *what);
    void check_poll(const MappedBlock &port, std::uint32_t reg, std::uint32_t value);
    Picoseconds next_change(const MappedBlock &port, std::uint32_t reg);
    void update_attention();
    std::uint32_t pc() const;
    std::uint16_t read_half(std::uint32_t address) const;

    MachineConfig config_;
    ChipHost &host_;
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
    Sio sio_;
    Pins pins_;
    SystemControl scs_;
    XipCache xip_cache_;
    Qmi qmi_;
    BootRam boot_ram_;
    std::vector<MappedBlock> memory_map_;
    std::vector<std::unique_ptr<MappedBlock>> unmodelled_slots_;
    std::vector<std::unique_ptr<Window>> windows_;

    // Run state.
    std::uint32_t resume_pc_ = 0;
    std::uint32_t wfe_pc_ = 0;
    CoreStop stop_ = CoreStop::none;
    std::optional<GuestFault> fault_;
    Picoseconds attention_at_ = 0;
    std::uint64_t attention_cycles_ = 0;
    bool past_attention_ = false;
    std::uint32_t block_start_ = 0; // the code block running now
    std::uint32_t block_end_ = 0;
    std::uint64_t unmodelled_ = 0;
    std::uint32_t last_block_end_ = 0; // where the previous block would have fallen through
    std::uint64_t instructions_ = 0;
    Picoseconds rom_time_ = 0;
    DataLine *line_ = nullptr;
    unsigned line_gpio_ = 0;

    // Data loads from flash, watched while the XIP cache may still miss
    // (chip_bus.cpp).
    uc_hook flash_load_hook_ = 0;
    Picoseconds last_line_fill_ = 0;
    std::optional<bool> flash_watch_wanted_; // a change to make between runs of the core
    bool stale_translations_ = false;        // made while the watch was on, which it no longer is

    // GPIO polling loops already proven, by the registers and flags their
    // iterations read and the input value they were proven with: a wait
    // re-enters the same loop with the same such state many times a second.
    struct ProvenLoop {
        CoreRegisters regs;
        std::uint32_t value = 0;
        PollLoop loop;
    };
    std::array<std::optional<ProvenLoop>, 16> proven_loops_{};
    unsigned next_proven_ = 0;
    std::uint64_t polls_summarised_ = 0;

    // Polling-loop detection.
    const MappedBlock *last_port_ = nullptr;
    std::uint32_t last_reg_ = 0;
    std::uint32_t last_value_ = 0;
    std::uint64_t last_access_at_ = 0;
    unsigned repeats_ = 0;
    std::uint32_t poll_pc_ = 0;
    std::uint64_t unchanging_polls_ = 0;

    // Debugging.
    struct Watch {
        std::uint32_t address;
        std::uint32_t length;
        gdb::WatchKind kind;
        bool operator==(const Watch &) const = default;
    };
    std::map<std::uint32_t, uc_hook> breakpoints_; // a code hook on each address
    std::vector<Watch> watches_;
    uc_hook step_hook_ = 0;      // every instruction: steps, and stops after watched accesses
    uc_hook ram_watch_hook_ = 0; // SRAM reads and writes
    bool stepping_ = false;
    unsigned stepped_ = 0;
    std::optional<std::uint32_t> skip_breakpoint_at_;
    std::optional<gdb::StopEvent> watch_hit_; // stop once the accessing instruction is done
    gdb::StopEvent debug_stop_;
    static constexpr std::size_t block_cache_entries = 1u << 13;
    std::vector<CachedBlock> block_cache_;
};

} // namespace veskar::emu
