// The Cortex-M33 core: Unicorn running the image, each code block costed on
// the core's clock (flash code through the XIP cache), polling loops run in
// one step, WFE and faults stopping it, and a debugger's breakpoints,
// watchpoints and steps. Unicorn stays inside this class's own files: the
// engine is an opaque pointer here.
//
// More fields than the other parts: the run position (where to resume, why
// it stopped, the block running now) is read and written by every hook and
// has to sit in one place; the polling, costing and debugging logic lives in
// the parts below.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "emulator/bus/bus.h"
#include "emulator/devices/xip_flash.h"
#include "emulator/core/code_blocks.h"
#include "emulator/time/core_clock.h"
#include "emulator/core/debug_hooks.h"
#include "emulator/core/gpio_poll_summary.h"
#include "emulator/core/register_polls.h"
#include "emulator/devices/gpio_inputs.h"
#include "emulator/devices/system_control.h"
#include "emulator/debug/debug_target.h"
#include "emulator/image/image.h"
#include "emulator/time/chip_config.h"
#include "emulator/time/guest_fault.h"

struct uc_struct; // Unicorn's engine

namespace veskar::emu {

// What the core asks of whoever runs it.
class CoreRunner {
public:
    virtual ~CoreRunner() = default;
    // A polling loop would read the same value until `next_change`: let
    // time pass up to it. True when the run has to stop now.
    virtual bool skip_poll(Picoseconds next_change) = 0;
    // The clock reached the attention time as a code block begins: look
    // around now, as the run loop would once the core stopped there, and
    // set the next attention time. True when that was all and the core may
    // go on (the block then runs); false when the run loop has to take
    // over: what it does at this time needs the core stopped, or the run
    // has to stop. Looking around again at the same time changes nothing.
    virtual bool attend_in_place() = 0;
    // The core wrote a device register: a write can start a console
    // character, whose end is then a time to look around.
    virtual void register_written() = 0;
};

// Why the core came back from a run.
enum class CoreStop { none, wfe, attention, fault, debug };

// What the core works with; all outlive it.
struct CoreContext {
    CoreRunner &runner;
    DeviceContext &chip; // the time, and faults found outside the core
    const RegisterBlock &sio;
    CoreClock &clock;
    Bus &bus;
    XipFlash &flash;
    const SystemControl &scs; // CPACR: whether the FPU is on
    GpioInputs &inputs; // what a GPIO polling loop reads
    Watchpoints &watches;
};

class Core final : public BusObserver, public ProgramCounter {
public:
    // `image` outlives the core: the engine runs its bytes in place.
    Core(const FlashImage &image, const ChipConfig &config, const CoreContext &context);
    ~Core() override;
    Core(const Core &) = delete;
    Core &operator=(const Core &) = delete;

    // Runs from where the core stopped until something needs the run loop:
    // a WFE, the attention time, or a fault.
    CoreStop execute();
    // The core stops to let the run loop look around once time reaches `t`.
    void set_attention(Picoseconds t);
    // The same, unless the core is to stop earlier already.
    void attend_by(Picoseconds t)
    {
        if (t < attention_at_)
            set_attention(t);
    }
    // Called when clk_sys changes speed: the attention time is a time.
    void clock_changed() { update_attention(); }
    // The next code block runs even if it takes time past the attention
    // time: a code block cannot stop part-way, so a moment closer than its
    // length is reached only by running it.
    void run_past_attention_once() { past_attention_ = true; }
    // Time passes without the core (sleep, skipped polls).
    void advance_to(Picoseconds t);

    void guest_fault(std::string message);
    const std::optional<GuestFault> &fault() const { return fault_; }
    // A fault at the WFE the core stopped at.
    void fault_at_wfe(std::string message);
    // The core stopped at a WFE: where it is, for resume_at_wfe().
    void stopped_at_wfe();
    // The sleep was cut short: the core resumes at the WFE and sleeps again.
    void resume_at_wfe() { resume_pc_ = wfe_pc_; }

    std::uint64_t instructions() const { return instructions_; }
    std::uint64_t polls_summarised() const { return gpio_polls_.summarised(); }
    std::uint32_t initial_sp() const { return entry_.sp; }
    bool primask() const;

    // --- What a debugger sees and does (core_debug.cpp) ---
    std::uint32_t read_register(debug::Reg reg) const;
    // Writing the PC moves the core on: a fault it stopped at is forgotten.
    void write_register(debug::Reg reg, std::uint32_t value);
    // Flash and SRAM as the core sees them; register blocks through peek()
    // (reads change nothing), writes through the bus as the core's would.
    bool debug_read(std::uint32_t address, std::span<std::uint8_t> out) const;
    bool debug_write(std::uint32_t address, std::span<const std::uint8_t> bytes);
    std::vector<debug::MemoryRegion> memory_regions() const;
    DebugHooks &debug() { return debug_; }

    // --- For the hooks (core_hooks.h) and the debug hooks ---
    // Stops the core before `address`, which the block hook counted as run.
    void halt_before(std::uint32_t address, debug::StopEvent event);
    bool stopped_for_debugger() const { return stop_ == CoreStop::debug; }
    std::uint32_t resume_pc() const { return resume_pc_; }
    std::uint32_t flash_end() const;

    // BusObserver
    void register_read(const MappedBlock &port, std::uint32_t reg, std::uint32_t value) override;
    void register_written() override
    {
        register_polls_.written();
        context_.runner.register_written();
    }

private:
    struct Hooks; // Unicorn's callbacks, with Unicorn's types

    void map_memory(const FlashImage &image);
    void enter_image();
    bool apply_flash_watch_change();
    bool attend_in_place();
    void summarise_poll(CodeBlock &block);
    void read_registers(CoreRegisters &regs, std::uint16_t which) const;
    void update_attention();
    std::uint32_t pc() const override;
    std::uint16_t read_half(std::uint32_t address) const;

    CoreContext context_;
    bool summarise_gpio_polls_;
    uc_struct *uc_ = nullptr;
    std::span<const std::uint8_t> flash_; // the image's bytes, which outlive the core
    std::vector<std::uint32_t> sram_;    // the engine's SRAM, mapped in place
    EntryPoint entry_;

    // Where the core is.
    std::uint32_t resume_pc_ = 0;
    std::uint32_t wfe_pc_ = 0;
    CoreStop stop_ = CoreStop::none;
    std::optional<GuestFault> fault_;
    std::uint32_t block_start_ = 0; // the code block running now
    std::uint32_t block_end_ = 0;
    std::uint32_t last_block_end_ = 0; // where the previous block would have fallen through
    std::uint64_t instructions_ = 0;

    // When it stops for the run loop.
    Picoseconds attention_at_ = 0;
    std::uint64_t attention_cycles_ = 0;
    bool past_attention_ = false;
    // The runner looks around inside the block hook: the block has not
    // begun, as if the core had stopped before it.
    bool attending_in_place_ = false;

    // Data loads from flash, watched while the XIP cache may still miss
    // (core_hooks.cpp: the engine's TLB sends them to the load window).
    bool watching_flash_loads_ = false;
    // The engine's TLB refused an instruction fetch (execute-never): the
    // run ends on it.
    bool fetch_refused_ = false;

    CodeBlocks blocks_;
    RegisterPolls register_polls_;
    GpioPollSummary gpio_polls_;
    DebugHooks debug_;
};

} // namespace veskar::emu
