// The machine through the interface a debugger speaks to: breakpoints,
// steps and watchpoints stop the core where a debugger expects them, time
// stands still while it is halted, a debugger's reads change nothing, and a
// fault halts instead of ending the run.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <map>

#include "dht11_model.h"
#include "elf_file.h"
#include "emulator_test_support.h"
#include "emulator/run/machine.h"

namespace {

using namespace emu_test;
using veskar::emu::Machine;
using veskar::emu::debug::DebugTarget;
using veskar::emu::debug::Reg;
using veskar::emu::debug::Resume;
using veskar::emu::debug::StopEvent;
using veskar::emu::debug::WatchKind;
using Kind = StopEvent::Kind;

constexpr std::uint32_t watched_ram = 0x20001000;  // where the guest stores its count
constexpr std::uint32_t uart0_dr = 0x40070000;
constexpr std::uint32_t uart0_fr = 0x40070018;
constexpr std::uint32_t uart0_ibrd = 0x40070024;

std::map<std::string, std::uint32_t> symbols_of(const std::filesystem::path &elf)
{
    std::map<std::string, std::uint32_t> symbols;
    for (const uf2::ElfSymbol &s : uf2::parse_elf(uf2::read_binary_file(elf)).symbols)
        symbols[s.name] = s.value & ~1u;
    return symbols;
}

const auto never_interrupt = [] { return false; };

std::uint32_t read_word(DebugTarget &target, std::uint32_t address)
{
    std::array<std::uint8_t, 4> bytes{};
    EXPECT_TRUE(target.read_memory(address, bytes)) << std::hex << address;
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

class DebugGuest : public ::testing::Test {
protected:
    DebugGuest()
        : symbols(symbols_of(guest("debug_target"))),
          machine(veskar::emu::load_image(guest("debug_target").string()), {}, nullptr),
          target(machine.debug_target())
    {
    }
    std::uint32_t at(const std::string &name) { return symbols.at(name); }

    std::map<std::string, std::uint32_t> symbols;
    Machine machine;
    DebugTarget &target;
};

// Five instructions run before store_ram first, then seven a turn of the
// loop: the count is exact although the stop falls inside a code block.
TEST_F(DebugGuest, BreakpointStopsBeforeItsInstructionAndResumingRunsIt)
{
    ASSERT_TRUE(target.add_breakpoint(at("store_ram")));
    for (std::uint32_t turn = 1; turn <= 3; ++turn) {
        const StopEvent stop = target.resume(Resume::run, never_interrupt);
        ASSERT_EQ(stop.kind, Kind::breakpoint) << stop.message;
        EXPECT_EQ(target.read_register(Reg::pc), at("store_ram"));
        EXPECT_EQ(target.read_register(Reg::r4), turn);
        EXPECT_EQ(machine.stats().instructions, 5 + 7 * (turn - 1));
    }
    ASSERT_TRUE(target.remove_breakpoint(at("store_ram")));
    EXPECT_EQ(target.resume(Resume::run, never_interrupt).kind, Kind::fault);
}

TEST_F(DebugGuest, StepRunsOneInstructionAndTimeStandsStillWhileHalted)
{
    ASSERT_TRUE(target.add_breakpoint(at("count_loop")));
    ASSERT_EQ(target.resume(Resume::run, never_interrupt).kind, Kind::breakpoint);
    const auto halted_at = machine.now();
    const auto instructions = machine.stats().instructions;
    std::array<std::uint8_t, 16> ram{};
    EXPECT_TRUE(target.read_memory(watched_ram, ram));
    read_word(target, uart0_fr);
    target.write_register(Reg::r5, 0x1234);
    EXPECT_EQ(machine.now(), halted_at) << "time passed while halted";

    // A step from a breakpoint runs the instruction under it.
    const StopEvent step = target.resume(Resume::step, never_interrupt);
    ASSERT_EQ(step.kind, Kind::step) << step.message;
    EXPECT_EQ(target.read_register(Reg::pc), at("store_ram"));
    EXPECT_EQ(target.read_register(Reg::r4), 1u);
    EXPECT_EQ(target.read_register(Reg::r5), 0x1234u);
    EXPECT_EQ(machine.stats().instructions, instructions + 1);
    EXPECT_GT(machine.now(), halted_at);

    ASSERT_EQ(target.resume(Resume::step, never_interrupt).kind, Kind::step);
    EXPECT_EQ(target.read_register(Reg::pc), at("store_ram") + 2); // ldr r0, =literal
    EXPECT_EQ(machine.stats().instructions, instructions + 2);
}

// The accessing instruction has completed when the core stops: the PC is
// past the store and memory holds what it stored.
TEST_F(DebugGuest, WatchpointsOnRamAndOnAPeripheralRegisterStopAfterTheAccess)
{
    struct Case {
        std::uint32_t address;
        const char *after; // the instruction after the store
        std::uint32_t pc_offset;
    };
    const Case cases[] = {
        {watched_ram, "store_uart", 0},
        {uart0_ibrd, "store_uart", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.address));
        Machine fresh(veskar::emu::load_image(guest("debug_target").string()), {}, nullptr);
        DebugTarget &t = fresh.debug_target();
        ASSERT_TRUE(t.add_watchpoint(c.address, 4, WatchKind::write));
        for (std::uint32_t turn = 1; turn <= 2; ++turn) {
            const StopEvent stop = t.resume(Resume::run, never_interrupt);
            ASSERT_EQ(stop.kind, Kind::watchpoint) << stop.message;
            EXPECT_EQ(stop.watch_address, c.address);
            EXPECT_EQ(stop.watch_kind, WatchKind::write);
            EXPECT_EQ(t.read_register(Reg::pc), at(c.after) + c.pc_offset);
            EXPECT_EQ(read_word(t, c.address), turn);
        }
        ASSERT_TRUE(t.remove_watchpoint(c.address, 4, WatchKind::write));
        EXPECT_EQ(t.resume(Resume::run, never_interrupt).kind, Kind::fault);
    }
}

TEST_F(DebugGuest, AFaultHaltsTheCoreAndStaysUntilThePcMoves)
{
    const StopEvent stop = target.resume(Resume::run, never_interrupt);
    ASSERT_EQ(stop.kind, Kind::fault);
    EXPECT_NE(stop.message.find("0x400A0000"), std::string::npos) << stop.message;
    EXPECT_EQ(target.read_register(Reg::r4), 3u) << "the registers are there to inspect";
    const auto at_fault = machine.now();
    EXPECT_EQ(target.resume(Resume::run, never_interrupt).message, stop.message) << "continuing faults again";
    EXPECT_EQ(machine.now(), at_fault);

    // Back in the loop with a count that ends it at once: runs to the fault again.
    target.write_register(Reg::pc, at("count_loop"));
    target.write_register(Reg::r4, 2);
    EXPECT_EQ(target.resume(Resume::run, never_interrupt).kind, Kind::fault);
    EXPECT_GT(machine.now(), at_fault);
}

TEST_F(DebugGuest, MemoryTheChipDoesNotHaveIsRefused)
{
    std::array<std::uint8_t, 4> bytes{};
    EXPECT_FALSE(target.read_memory(0x30000000, bytes));
    EXPECT_FALSE(target.read_memory(0x400A0000, bytes)) << "a block nothing models";
    EXPECT_FALSE(target.write_memory(0x10000000, bytes)) << "flash";
    EXPECT_TRUE(target.read_memory(0x10000000, bytes));
    EXPECT_EQ(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24, 0x20082000) << "the image's initial SP";
    EXPECT_FALSE(target.read_memory(0x20082000 - 2, bytes)) << "runs off the end of SRAM";
}

// Halted at entry, before any instruction: the core is in Thumb state (the
// ROM entered with BLX), in Thread mode, and the identification registers a
// debugger reads to know the core answer with the chip's values.
TEST_F(DebugGuest, AtEntryXpsrHasTheThumbBitAndTheCoreIdentifiesItself)
{
    EXPECT_EQ(target.read_register(Reg::xpsr), 0x0100'0000u);
    struct Register {
        std::uint32_t address, value;
        const char *name;
    };
    const Register registers[] = {
        {0xE000ED00, 0x411F'D210, "CPUID"},    {0xE000ED0C, 0xFA05'0000, "AIRCR"},
        {0xE000ED14, 0x0000'0201, "CCR"},      {0xE000ED24, 0x0000'0000, "SHCSR"},
        {0xE000ED90, 0x0000'0800, "MPU_TYPE"}, {0xE000EDD0, 0x0000'0001, "SAU_CTRL"},
        {0xE000EDD4, 0x0000'0008, "SAU_TYPE"}, {0xE000EF40, 0x1011'0021, "MVFR0"},
    };
    for (const Register &r : registers)
        EXPECT_EQ(read_word(target, r.address), r.value) << r.name;
    EXPECT_EQ(machine.stats().instructions, 0u) << "reading them ran nothing";
}

// Halted with characters still in the UART: the debugger reads DR and FR
// as often as it likes, and the console still carries every byte.
TEST(DebugRealImage, ReadingTheUartPopsNothingAndResetStartsOver)
{
    veskar::sensor::Dht11Model sensor;
    Machine machine(veskar::emu::load_image(real_elf().string()), {}, &sensor);
    DebugTarget &target = machine.debug_target();
    // In the middle of the operator lines.
    ASSERT_EQ(machine.run_until_time(veskar::milliseconds(10)).reason, veskar::emu::StopReason::time_reached);
    const std::uint32_t fr = read_word(target, uart0_fr);
    EXPECT_EQ(fr & (1u << 7), 0u) << "the transmit FIFO still holds characters";
    for (int i = 0; i < 40; ++i)
        read_word(target, uart0_dr);
    EXPECT_EQ(read_word(target, uart0_fr), fr);
    ASSERT_EQ(machine.run(1).reason, veskar::emu::StopReason::cycles_reached);
    const std::string cycle = cycle_text("Humidity: 45.0%, Temperature: 23.4\xC2\xB0" "C\r\n");
    EXPECT_EQ(machine.console(), cycle);

    target.reset();
    EXPECT_EQ(machine.now(), veskar::milliseconds(1)) << "back at the image's entry, after the boot ROM's 1 ms";
    EXPECT_EQ(machine.console(), "");
    const std::uint32_t entry = uf2::parse_elf(uf2::read_binary_file(real_elf())).entry;
    EXPECT_EQ(target.read_register(Reg::pc), entry & ~1u) << "at the image's entry";
    ASSERT_EQ(machine.run(1).reason, veskar::emu::StopReason::cycles_reached);
    EXPECT_EQ(machine.console(), cycle) << "the sensor answers after the reset too";
}

// A reset builds the machine anew: whatever was registered on it before
// (every observer, the debugger's breakpoints) is still there after it.
TEST(DebugRealImage, EverythingRegisteredBeforeAResetStillActsAfterIt)
{
    veskar::sensor::Dht11Model sensor;
    Machine machine(veskar::emu::load_image(real_elf().string()), {}, &sensor);
    std::map<std::string, unsigned> calls;
    machine.add_console_sink([&](std::uint8_t, veskar::Picoseconds) { ++calls["console"]; });
    machine.on_cycle([&](const veskar::emu::CycleBoundary &) { ++calls["cycle"]; });
    machine.add_progress_listener([&](veskar::Picoseconds) { ++calls["progress"]; });
    machine.on_resume([&](veskar::Picoseconds) { ++calls["resume"]; });
    DebugTarget &target = machine.debug_target();
    const std::uint32_t main_function = symbols_of(real_elf()).at("main");
    ASSERT_TRUE(target.add_breakpoint(main_function));

    target.reset();
    target.reset(); // and again: a reset keeps what it was given
    EXPECT_EQ(target.resume(Resume::run, never_interrupt).kind, Kind::breakpoint) << "the breakpoint is kept";
    EXPECT_EQ(target.read_register(Reg::pc), main_function);
    ASSERT_TRUE(target.remove_breakpoint(main_function));
    veskar::emu::RunResult stopped{};
    machine.resume_within(Resume::run, never_interrupt, 1, veskar::never, stopped);
    ASSERT_EQ(stopped.reason, veskar::emu::StopReason::cycles_reached);
    for (const char *observer : {"console", "cycle", "progress", "resume"})
        EXPECT_GT(calls[observer], 0u) << "the " << observer << " observer no longer fires after a reset";
}

TEST(DebugRealImage, InterruptStopsARunningCore)
{
    veskar::sensor::Dht11Model sensor;
    Machine machine(veskar::emu::load_image(real_elf().string()), {}, &sensor);
    int asked = 0;
    const StopEvent stop = machine.debug_target().resume(Resume::run, [&] { return ++asked == 3; });
    EXPECT_EQ(stop.kind, Kind::interrupted) << stop.message;
    EXPECT_EQ(asked, 3);
    EXPECT_LT(machine.now(), veskar::milliseconds(100));
}


// What a run has done, as a debugger and the figures report it.
struct RunPoint {
    Picoseconds now = 0;
    std::uint64_t instructions = 0;
    std::uint64_t cycles = 0;
    std::string console;
    bool operator==(const RunPoint &) const = default;
};

RunPoint run_point(const Machine &machine)
{
    return {machine.now(), machine.stats().instructions, machine.cycles_completed(), machine.console()};
}

std::ostream &operator<<(std::ostream &out, const RunPoint &p)
{
    return out << p.now << " ps, " << p.instructions << " instructions, " << p.cycles << " cycles, "
               << p.console.size() << " console bytes";
}

constexpr std::uint32_t sio_fifo_st = 0xD0000050;
constexpr std::uint32_t sio_fifo_rd = 0xD0000058;
constexpr std::uint32_t timer0_timehr = 0x400B0008;
constexpr std::uint32_t timer0_timelr = 0x400B000C;
constexpr std::uint32_t timer0_timerawh = 0x400B0024;

// The same instructions with and without a debugger stopping the core all
// along the way: single steps from reset through the clock set-up (its
// oscillator and PLL polls are fast-forwarded), breakpoints, a watchpoint
// on the console's data register, interrupts at moments the wall clock
// picks, and steps through the sensor exchange's pin polls. Time, the
// instruction count and the report cycles must come out to the picosecond.
TEST(DebugRealImage, TimeAndCountsSurviveAnyMixOfHalts)
{
    const auto image = veskar::emu::load_image(real_elf().string());
    const auto symbols = symbols_of(real_elf());
    const std::uint32_t main_at = symbols.at("main"), gpio_init = symbols.at("gpio_init"), console_put = symbols.at("console_put"),
                        read_at = symbols.at("_Z10dht11_readPfS_");

    // Where the first sensor read begins, reached with one halt only.
    veskar::sensor::Dht11Model quiet_sensor;
    Machine once(image, {}, &quiet_sensor);
    ASSERT_TRUE(once.debug_target().add_breakpoint(read_at));
    ASSERT_EQ(once.debug_target().resume(Resume::run, never_interrupt).kind, Kind::breakpoint);
    const RunPoint at_first_read = run_point(once);

    veskar::sensor::Dht11Model unhalted_sensor;
    Machine unhalted(image, {}, &unhalted_sensor);
    ASSERT_EQ(unhalted.run(2).reason, veskar::emu::StopReason::cycles_reached);
    const RunPoint two_cycles = run_point(unhalted);

    veskar::sensor::Dht11Model sensor;
    Machine machine(image, {}, &sensor);
    DebugTarget &target = machine.debug_target();
    const auto step = [&](int times) {
        for (int i = 0; i < times; ++i) {
            const RunPoint before = run_point(machine);
            const std::uint32_t pc = target.read_register(Reg::pc);
            const StopEvent stop = target.resume(Resume::step, never_interrupt);
            ASSERT_EQ(stop.kind, Kind::step) << stop.message;
            const RunPoint after = run_point(machine);
            // An IT instruction and the ones it makes conditional run as one
            // (the core may not stop between them).
            std::array<std::uint8_t, 2> code{};
            ASSERT_TRUE(target.read_memory(pc, code));
            const bool it = code[1] == 0xBF && (code[0] & 0x0F) != 0;
            const std::uint64_t ran = after.instructions - before.instructions;
            if (it)
                ASSERT_TRUE(ran >= 1 && ran <= 5) << ran << " instructions from the IT at " << std::hex << pc;
            else
                ASSERT_EQ(ran, 1u) << "step " << i << " from PC " << std::hex << pc;
            // A code block is billed at the speed clk_sys had as it began; a
            // halt just after a clock switch inside it takes the rest back at
            // the new speed, so the time shown may be a few cycles early. It
            // is exact again once the block's rest has run.
            ASSERT_GE(after.now + veskar::microseconds(1), before.now) << "step " << i << " from PC " << std::hex << pc;
            ASSERT_LT(after.now, before.now + veskar::milliseconds(100)) << "step " << i << " at PC " << std::hex
                                                                         << target.read_register(Reg::pc);
            ASSERT_EQ(after.cycles, 0u) << "step " << i;
        }
    };
    // Reset to main: the clock set-up runs entirely under single steps.
    int steps = 0;
    while (target.read_register(Reg::pc) != main_at && steps < 20000) {
        ASSERT_NO_FATAL_FAILURE(step(1));
        ++steps;
    }
    ASSERT_EQ(target.read_register(Reg::pc), main_at) << "main not reached in " << steps << " steps";
    EXPECT_GT(machine.now(), veskar::milliseconds(1)) << "the crystal's start-up has passed";

    ASSERT_TRUE(target.add_breakpoint(gpio_init));
    ASSERT_TRUE(target.add_breakpoint(console_put));
    for (int hit = 0; hit < 4; ++hit) {
        ASSERT_EQ(target.resume(Resume::run, never_interrupt).kind, Kind::breakpoint);
        ASSERT_NO_FATAL_FAILURE(step(7));
    }
    ASSERT_TRUE(target.remove_breakpoint(gpio_init));
    ASSERT_TRUE(target.remove_breakpoint(console_put));
    ASSERT_TRUE(target.add_watchpoint(uart0_dr, 4, WatchKind::write));
    for (int hit = 0; hit < 5; ++hit) {
        ASSERT_EQ(target.resume(Resume::run, never_interrupt).kind, Kind::watchpoint);
        ASSERT_NO_FATAL_FAILURE(step(3));
    }
    ASSERT_TRUE(target.remove_watchpoint(uart0_dr, 4, WatchKind::write));
    ASSERT_TRUE(target.add_breakpoint(read_at));
    for (int interrupt = 0; interrupt < 4; ++interrupt) {
        int asked = 0;
        const StopEvent stop = target.resume(Resume::run, [&] { return ++asked == 2; });
        if (stop.kind == Kind::breakpoint)
            break;
        ASSERT_EQ(stop.kind, Kind::interrupted);
    }
    if (target.read_register(Reg::pc) != read_at)
        ASSERT_EQ(target.resume(Resume::run, never_interrupt).kind, Kind::breakpoint);
    EXPECT_EQ(run_point(machine), at_first_read);
    ASSERT_TRUE(target.remove_breakpoint(read_at));

    // Into the exchange: the start signal's sleep and the pin polls.
    ASSERT_NO_FATAL_FAILURE(step(3000));
    ASSERT_EQ(machine.run(2).reason, veskar::emu::StopReason::cycles_reached);
    EXPECT_EQ(run_point(machine), two_cycles);
}

// Halted with a word waiting in SIO's FIFO from core 1, the console's bytes
// still in UART0's FIFO and the timer's high word not yet latched: a
// debugger reads every register a core read would change, as often as it
// likes, and nothing moves.
TEST(DebugRealImage, ADebuggerReadOfAFifoOrALatchChangesNothing)
{
    veskar::sensor::Dht11Model sensor;
    veskar::emu::MachineConfig config;
    config.timer_start = 0xFFFF'FFFFULL; // past 2^32 at its first tick: the high word 1, its latch still 0
    Machine machine(veskar::emu::load_image(real_elf().string()), config, &sensor);
    DebugTarget &target = machine.debug_target();
    ASSERT_EQ(machine.run_until_time(veskar::milliseconds(10)).reason, veskar::emu::StopReason::time_reached);
    ASSERT_EQ(read_word(target, timer0_timerawh), 1u) << "the counter has passed 2^32";
    const std::uint32_t fifo_st = read_word(target, sio_fifo_st), fr = read_word(target, uart0_fr),
                        timehr = read_word(target, timer0_timehr);
    ASSERT_EQ(fifo_st & 1u, 1u) << "core 1's word waits in the FIFO";
    ASSERT_EQ(fr & (1u << 7), 0u) << "the transmit FIFO still holds characters";
    ASSERT_EQ(timehr, 0u) << "nothing has read TIMELR yet";
    for (int i = 0; i < 8; ++i) {
        read_word(target, sio_fifo_rd);
        read_word(target, timer0_timelr);
        read_word(target, uart0_dr);
        std::array<std::uint8_t, 1> byte{};
        EXPECT_TRUE(target.read_memory(sio_fifo_rd + 1, byte));
    }
    EXPECT_EQ(read_word(target, sio_fifo_st), fifo_st) << "FIFO_ST";
    EXPECT_EQ(read_word(target, timer0_timehr), timehr) << "the TIMEHR latch";
    EXPECT_EQ(read_word(target, uart0_fr), fr) << "UART0's FIFO level";
    const std::string console = machine.console();
    ASSERT_EQ(machine.run_until_time(veskar::milliseconds(10) + 1).reason, veskar::emu::StopReason::time_reached);
    EXPECT_EQ(machine.console(), console);
}

// The deepest byte written below the initial SP, exactly: a guest pushes
// DEPTH bytes and stops.
TEST(StackHighWater, IsExactlyTheDepthTheGuestWrote)
{
    for (const std::uint32_t depth : {4u, 428u, 1000u}) {
        SCOPED_TRACE(depth);
        const GuestRun r = run_guest("stack_depth_" + std::to_string(depth));
        ASSERT_EQ(fault_of(r), "breakpoint (BKPT #0)");
        EXPECT_EQ(r.stats.initial_sp, 0x20082000u);
        EXPECT_EQ(r.stats.stack_high_water, depth);
    }
}

} // namespace
