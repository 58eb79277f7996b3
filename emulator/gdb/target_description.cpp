#include "emulator/gdb/target_description.h"

#include <array>

namespace veskar::emu::gdb {

namespace {

constexpr unsigned fpu_double_registers = 16;

constexpr debug::Reg reg_at(unsigned index) { return static_cast<debug::Reg>(index); }

constexpr std::array<std::string_view, fpu_double_registers> d_names = {
    "d0", "d1", "d2", "d3", "d4", "d5", "d6", "d7", "d8", "d9", "d10", "d11", "d12", "d13", "d14", "d15"};

constexpr auto build_slots()
{
    constexpr std::array<std::string_view, 19> core_names = {
        "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12",
        "sp", "lr", "pc", "xpsr", "msp", "psp"};
    std::array<RegisterSlot, core_names.size() + fpu_double_registers + 1> slots{};
    std::size_t n = 0;
    for (unsigned i = 0; i < core_names.size(); ++i)
        slots[n++] = {core_names[i], 4, reg_at(i)};
    for (unsigned d = 0; d < fpu_double_registers; ++d)
        slots[n++] = {d_names[d], 8, reg_at(static_cast<unsigned>(debug::Reg::s0) + 2 * d)};
    slots[n++] = {"fpscr", 4, debug::Reg::fpscr};
    return slots;
}

constexpr auto slots = build_slots();
static_assert(static_cast<unsigned>(debug::Reg::msp) == 17 && static_cast<unsigned>(debug::Reg::psp) == 18,
              "the core names above follow debug::Reg's order");

std::string build_target_xml()
{
    std::string xml =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
        "<target version=\"1.0\">\n"
        "<architecture>arm</architecture>\n";
    const auto reg = [&](const RegisterSlot &slot, std::string_view type, std::string_view group) {
        xml += "<reg name=\"" + std::string(slot.name) + "\" bitsize=\"" + std::to_string(slot.bytes * 8) +
               "\" type=\"" + std::string(type) + "\"";
        if (!group.empty())
            xml += " group=\"" + std::string(group) + "\"";
        xml += "/>\n";
    };
    xml += "<feature name=\"org.gnu.gdb.arm.m-profile\">\n";
    for (const RegisterSlot &slot : slots) {
        if (slot.first > debug::Reg::xpsr)
            break;
        const std::string_view type = slot.first == debug::Reg::sp ? "data_ptr" : slot.first == debug::Reg::pc ? "code_ptr" : "uint32";
        reg(slot, type, "");
    }
    xml += "</feature>\n<feature name=\"org.gnu.gdb.arm.m-system\">\n";
    reg(slots[static_cast<unsigned>(debug::Reg::msp)], "data_ptr", "system");
    reg(slots[static_cast<unsigned>(debug::Reg::psp)], "data_ptr", "system");
    xml += "</feature>\n<feature name=\"org.gnu.gdb.arm.vfp\">\n";
    for (const RegisterSlot &slot : slots) {
        if (slot.bytes == 8)
            reg(slot, "ieee_double", "float");
    }
    reg(slots.back(), "int", "float");
    xml += "</feature>\n</target>\n";
    return xml;
}

} // namespace

std::span<const RegisterSlot> register_slots() { return slots; }

const std::string &target_xml()
{
    static const std::string xml = build_target_xml();
    return xml;
}

} // namespace veskar::emu::gdb
