// The declared register tables every device model is built on: each access
// kind, reset values, hooks, and the names faults quote, on a small probe
// device that uses every feature once.

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "emulator/bus/register_table.h"

namespace {

using namespace veskar;
using namespace veskar::emu;

constexpr std::uint32_t all = 0xFFFF'FFFF;

// Offsets in the probe's map.
constexpr std::uint32_t ctrl = 0x00, status = 0x04, flags = 0x08, fifo = 0x0C, load = 0x10, id = 0x14, spare = 0x18,
                        ctrl_set = 0x20, ctrl_clr = 0x24, ctrl_xor = 0x28, lanes = 0x30, window = 0x40,
                        guarded = 0x50, level = 0x54, mode = 0x58;
constexpr std::string_view lane_labels[] = {"NORTH", "SOUTH"};
// MODE bits 7:4: declared, but not modelled.
constexpr Field mode_turbo[] = {{7, 4, "TURBO"}};

class Probe final : public DeclaredRegisters<Probe> {
public:
    static std::span<const Register<Probe>> register_table()
    {
        static constexpr Register<Probe> table[] = {
            // Bits 7:0 read/write, bit 31 sticky: a written 1 clears it.
            {.offset = ctrl, .name = "CTRL", .reset = 0x8000'0012, .writable = 0xFF, .clear_on_one = bit(31)},
            {.offset = status, .name = "STATUS", .access = Access::ro, .reset = 0xA5},
            {.offset = flags, .name = "FLAGS", .access = Access::w1c, .reset = 0xF0, .writable = 0x3F},
            {.offset = fifo, .name = "FIFO", .access = Access::ro, .view = &Probe::front, .on_read = &Probe::pop},
            {.offset = load, .name = "LOAD", .access = Access::wo, .writable = 0xFFFF, .on_write = &Probe::loaded},
            {.offset = id, .name = "ID", .access = Access::ro_strict, .reset = 0x1234},
            {.offset = spare, .name = "SPARE", .access = Access::unmodelled},
            {.offset = ctrl_set, .name = "CTRL_SET", .access = Access::set_alias, .alias_of = ctrl},
            {.offset = ctrl_clr, .name = "CTRL_CLR", .access = Access::clear_alias, .alias_of = ctrl},
            {.offset = ctrl_xor, .name = "CTRL_XOR", .access = Access::xor_alias, .alias_of = ctrl},
            {.offset = lanes, .name = "#_LANE", .reset = 7, .writable = all, .count = 2, .stride = 8, .labels = lane_labels},
            {.offset = window, .name = "WINDOW#", .reset = 0x100, .reset_step = 0x10, .writable = all, .count = 3},
            {.offset = guarded, .name = "GUARDED", .writable = all, .accept = &Probe::accept_guarded,
             .on_write = &Probe::loaded},
            {.offset = level, .name = "LEVEL", .writable = 0xF, .kept_by_device = true, .view = &Probe::level_now,
             .on_write = &Probe::level_written, .next_change = &Probe::level_changes},
            {.offset = mode, .name = "MODE", .writable = 0xFF, .unmodelled = mode_turbo},
        };
        return table;
    }

    // `faults`: where writes to unmodelled fields go, if anywhere.
    explicit Probe(DeviceContext *faults = nullptr) : DeclaredRegisters(faults) {}

    std::string_view name() const override { return "PROBE"; }
    void enter_reset(Picoseconds) override { regs_.reset(); }
    std::uint32_t stored(std::uint32_t offset, unsigned index = 0) const { return regs_.value(offset, index); }

    std::vector<std::uint32_t> queue{0x11, 0x22};
    bool read_on_empty = false;
    std::vector<RegisterWrite> writes;
    std::uint32_t device_level = 3;
    Picoseconds level_settles = 500;

private:
    std::uint32_t front(unsigned) const { return queue.empty() ? 0 : queue.front(); }
    std::uint32_t pop(unsigned)
    {
        if (queue.empty()) {
            read_on_empty = true;
            return 0;
        }
        const std::uint32_t word = queue.front();
        queue.erase(queue.begin());
        return word;
    }
    void loaded(const RegisterWrite &w) { writes.push_back(w); }
    bool accept_guarded(const RegisterWrite &w) { return w.next != 0xDEAD; }
    std::uint32_t level_now(unsigned) const { return device_level; }
    void level_written(const RegisterWrite &w) { device_level = w.next; }
    Picoseconds level_changes(unsigned) const { return level_settles; }
};

// One write and what every register reads after it; std::nullopt where a
// read is an unmodelled access.
struct WriteCase {
    const char *what;
    std::uint32_t offset;
    std::uint32_t value;
    std::uint32_t mask;
    bool modelled;
    std::uint32_t reg; // the register to look at afterwards
    std::optional<std::uint32_t> reads;
};

class RegisterTableWrites : public ::testing::TestWithParam<WriteCase> {};

TEST_P(RegisterTableWrites, ActOnlyOnWhatTheDeclarationAllows)
{
    const WriteCase &c = GetParam();
    Probe probe;
    EXPECT_EQ(probe.write(c.offset, c.value, c.mask), c.modelled);
    EXPECT_EQ(probe.peek(c.reg), c.reads);
}

INSTANTIATE_TEST_SUITE_P(
    Access, RegisterTableWrites,
    ::testing::Values(
        WriteCase{"rw keeps unwritable bits", ctrl, 0x0000'0FFF, all, true, ctrl, 0x8000'00FF},
        WriteCase{"rw keeps bits outside the mask", ctrl, 0x0000'0000, 0x0F, true, ctrl, 0x8000'0010},
        WriteCase{"rw clears a sticky bit written 1", ctrl, 0x8000'0012, all, true, ctrl, 0x0000'0012},
        WriteCase{"ro ignores a write", status, 0, all, true, status, 0xA5},
        WriteCase{"w1c clears the 1s written", flags, 0x0000'0030, all, true, flags, 0xC0},
        WriteCase{"w1c leaves unwritable bits", flags, 0xFFFF'FFFF, all, true, flags, 0xC0},
        WriteCase{"w1c honours the mask", flags, 0x0000'0030, 0x10, true, flags, 0xE0},
        WriteCase{"wo reads as unmodelled", load, 0xABCD, all, true, load, std::nullopt},
        WriteCase{"strictly read-only refuses a write", id, 0, all, false, id, 0x1234},
        WriteCase{"unmodelled refuses a write", spare, 0, all, false, spare, std::nullopt},
        WriteCase{"undeclared offset", 0x1C, 0, all, false, 0x1C, std::nullopt},
        WriteCase{"misaligned offset", ctrl + 2, 0, all, false, ctrl + 2, std::nullopt},
        WriteCase{"SET alias sets the written bits", ctrl_set, 0x0000'0101, all, true, ctrl, 0x8000'0013},
        WriteCase{"CLR alias clears them", ctrl_clr, 0x0000'0002, all, true, ctrl, 0x8000'0010},
        WriteCase{"XOR alias flips them", ctrl_xor, 0x0000'0003, all, true, ctrl, 0x8000'0011},
        WriteCase{"aliases are not readable", ctrl_set, 0, 0, true, ctrl_set, std::nullopt},
        WriteCase{"array element", lanes + 8, 0x99, all, true, lanes + 8, 0x99},
        WriteCase{"array element's neighbour", lanes + 8, 0x99, all, true, lanes, 7},
        WriteCase{"refused write keeps the value", guarded, 0xDEAD, all, true, guarded, 0},
        WriteCase{"device-kept value", level, 0xFF, 0x0C, true, level, 0xF},
        WriteCase{"unmodelled field set, nobody hears faults: unmodelled", mode, 0x13, all, false, mode, 0},
        WriteCase{"unmodelled field written 0: a plain write", mode, 0x03, all, true, mode, 3}),
    [](const auto &info) {
        std::string name = info.param.what;
        for (char &ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(RegisterTable, ResetRestoresEveryDeclaredValue)
{
    Probe probe;
    for (std::uint32_t offset : {ctrl, lanes, lanes + 8, window, window + 4, window + 8})
        probe.write(offset, 0x5A5A'5A5A, all);
    probe.write(flags, all, all);
    probe.write(load, 0x77, all);
    probe.enter_reset(0);
    EXPECT_EQ(probe.peek(ctrl), 0x8000'0012u);
    EXPECT_EQ(probe.peek(flags), 0xF0u);
    EXPECT_EQ(probe.stored(load), 0u);
    EXPECT_EQ(probe.peek(lanes), 7u);
    EXPECT_EQ(probe.peek(lanes + 8), 7u);
    // Element n of an array resets to reset + n * reset_step.
    EXPECT_EQ(probe.peek(window), 0x100u);
    EXPECT_EQ(probe.peek(window + 4), 0x110u);
    EXPECT_EQ(probe.peek(window + 8), 0x120u);
}

TEST(RegisterTable, OnlyACoreReadSetsOffItsSideEffect)
{
    Probe probe;
    EXPECT_EQ(probe.peek(fifo), 0x11u);
    EXPECT_EQ(probe.peek(fifo), 0x11u);
    ASSERT_EQ(probe.queue.size(), 2u) << "a peek popped the FIFO";
    EXPECT_EQ(probe.read(fifo), 0x11u);
    EXPECT_EQ(probe.read(fifo), 0x22u);
    EXPECT_EQ(probe.read(fifo), 0u);
    EXPECT_TRUE(probe.read_on_empty);
    // A register without a read hook reads as it peeks.
    EXPECT_EQ(probe.read(status), 0xA5u);
}

TEST(RegisterTable, HooksSeeTheElementTheOldAndTheNewValueAndTheDrivenBits)
{
    Probe probe;
    probe.write(load, 0x1234'5678, 0x00FF'FF00);
    probe.write(guarded, 0x42, all);
    ASSERT_EQ(probe.writes.size(), 2u);
    EXPECT_EQ(probe.writes[0].bits, 0x0034'5600u);
    EXPECT_EQ(probe.writes[0].next, 0x5600u); // 15:0 writable
    EXPECT_EQ(probe.stored(load), 0x5600u);
    EXPECT_EQ(probe.writes[1].old, 0u);
    EXPECT_EQ(probe.writes[1].next, 0x42u);
    probe.write(guarded, 0xDEAD, all);
    EXPECT_EQ(probe.writes.size(), 2u) << "a refused write went on to its hook";
}

TEST(RegisterTable, NamesComeFromTheDeclaration)
{
    Probe probe;
    EXPECT_EQ(register_label(probe, ctrl), "PROBE.CTRL");
    EXPECT_EQ(register_label(probe, spare), "PROBE.SPARE"); // named though unmodelled
    EXPECT_EQ(register_label(probe, lanes), "PROBE.NORTH_LANE");
    EXPECT_EQ(register_label(probe, lanes + 8), "PROBE.SOUTH_LANE");
    EXPECT_EQ(register_label(probe, window + 8), "PROBE.WINDOW2");
    EXPECT_EQ(register_label(probe, lanes + 4), "PROBE+0x034");
    EXPECT_EQ(register_label(probe, 0x100), "PROBE+0x100");
}

// A write that sets an unmodelled field is refused and reported with the
// block's, the register's and the field's names.
TEST(RegisterTable, UnmodelledFieldsAreReportedByName)
{
    struct Faults : DeviceContext {
        Faults() : DeviceContext(clock) {}
        void guest_fault(std::string message) override { messages.push_back(std::move(message)); }
        std::vector<std::string> messages;
        CoreClock clock{1};
    } faults;
    Probe probe(&faults);
    EXPECT_TRUE(probe.write(mode, 0x05, all));
    EXPECT_TRUE(faults.messages.empty());
    EXPECT_TRUE(probe.write(mode, 0x45, all)) << "reported as a fault, not as an unmodelled register";
    EXPECT_EQ(faults.messages, std::vector<std::string>{"PROBE: MODE.TURBO not modelled"});
    EXPECT_EQ(probe.peek(mode), 0x05u) << "the refused write changed the register";
}

// A register that changes by itself says when through its own hook; one
// without a hook may change at any moment, as may an undeclared offset.
TEST(RegisterTable, NextReadChangeComesFromTheRegistersHook)
{
    Probe probe;
    EXPECT_EQ(probe.next_read_change(level), 500u);
    probe.level_settles = never;
    EXPECT_EQ(probe.next_read_change(level), never);
    EXPECT_EQ(probe.next_read_change(ctrl), any_moment);
    EXPECT_EQ(probe.next_read_change(0x1C), any_moment);
}

} // namespace
