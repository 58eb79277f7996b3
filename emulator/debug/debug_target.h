// What a debugger needs from the emulated chip: the core's registers, a
// side-effect-free view of memory, breakpoints and watchpoints kept inside
// the emulator (the image is never patched), and running or stepping until
// something stops the core. The GDB server speaks only to this interface;
// the machine implements it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace veskar::emu::debug {

// The core registers a debugger sees, in this order.
enum class Reg : unsigned {
    r0, r1, r2, r3, r4, r5, r6, r7, r8, r9, r10, r11, r12,
    sp, lr, pc, xpsr,
    msp, psp,
    s0, // s0 .. s31 follow in order
    fpscr = s0 + 32,
    count,
};

enum class WatchKind { write, read, access };

enum class MemoryKind { rom, flash, ram, io };

struct MemoryRegion {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    MemoryKind kind = MemoryKind::ram;
    std::uint32_t flash_block = 0; // erase block size, for flash
};

struct StopEvent {
    enum class Kind {
        breakpoint,   // the core is about to run an instruction with a breakpoint on it
        watchpoint,   // an access hit a watchpoint; the accessing instruction has completed
        step,         // one instruction ran
        interrupted,  // the debugger (or the host) asked the core to stop
        fault,        // the strict machine refused something; `message` says what
        exited,       // the run is over (its limits, or no further events): `exit_status` says how
    };
    Kind kind = Kind::interrupted;
    std::uint32_t watch_address = 0; // for watchpoint: the address accessed
    WatchKind watch_kind = WatchKind::write;
    std::string message;
    unsigned exit_status = 0; // for exited: the program's exit status as gdb reports it
};

enum class Resume { step, run };

class DebugTarget {
public:
    virtual ~DebugTarget() = default;

    virtual std::uint32_t read_register(Reg reg) = 0;
    virtual void write_register(Reg reg, std::uint32_t value) = 0;

    // Debugger accesses: never change device state (a read of a FIFO pops
    // nothing). False when any byte of the range is not readable/writable.
    virtual bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) = 0;
    virtual bool write_memory(std::uint32_t address, std::span<const std::uint8_t> bytes) = 0;
    virtual std::vector<MemoryRegion> memory_map() const = 0;

    // False when the target cannot place it (for example too many).
    virtual bool add_breakpoint(std::uint32_t address) = 0;
    virtual bool remove_breakpoint(std::uint32_t address) = 0;
    virtual bool add_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) = 0;
    virtual bool remove_watchpoint(std::uint32_t address, std::uint32_t length, WatchKind kind) = 0;

    // Runs or steps the core; virtual time passes only in here. Blocks until
    // the core stops. `interrupt_requested` is called often (at least every
    // millisecond of wall time while running) and a true answer stops the
    // core with Kind::interrupted.
    virtual StopEvent resume(Resume how, const std::function<bool()> &interrupt_requested) = 0;

    // Back to the boot ROM's hand-over: the core at the image's first
    // instruction, devices at their reset state, virtual time at power-on.
    virtual void reset() = 0;
};

} // namespace veskar::emu::debug
